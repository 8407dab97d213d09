// A wake-up call that woke nobody reaches a person: the desk numbers of
// `escalate` are called in turn, round after round (`escalate_rounds`),
// each hearing who was not reached and asked for a key, until one
// presses it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records/record.h"
#include "voice/call_engine.h"
#include "voice/call_log.h"
#include "voice/service_messages.h"
#include "voice/settings.h"
#include "voice/spool.h"

namespace wkup::voice {

// What a desk telephone hears: "Wake-up call not answered:" then the
// guest's name, number, time (hh:mm) and address (code page 437 fields
// read as such, as words: never espeak-ng's markup), and the request for
// a key.
std::string EscalationText(const std::string& name, const std::string& number, const std::string& time,
                           const std::string& address);

// The escalation of the call of job, which woke nobody: what the desk
// hears, with the order's address when the orders can be read.
PendingEscalation EscalationFor(const CallJob& job);

// Each escalation is kept in the spool (PendingEscalation) from its start
// to its end, with the number called and the round, so that a dialer that
// ends meanwhile is followed by one that goes on with it.
class Escalations {
 public:
  // nextId gives the engine's request ids; the desk's messages are
  // spoken into messages.
  Escalations(const Settings& settings, CallEngine& engine, const ServiceMessages& messages,
              std::filesystem::path dataDir, std::function<int()> nextId)
      : settings_(settings),
        engine_(engine),
        messages_(messages),
        dataDir_(std::move(dataDir)),
        nextId_(std::move(nextId)) {}
  // Writes the escalation to the spool (before Start, and again at each
  // step); a failure is logged and the escalation still made by this
  // dialer.
  void Keep(const CallLog& log, const PendingEscalation& escalation);
  // Begins (or goes on with) calling the desk; log is the line writer of
  // the call that woke nobody.
  void Start(CallLog log, const PendingEscalation& escalation);
  // Ends an escalation that cannot be made, with the reason.
  void Abandon(const CallLog& log, const PendingEscalation& escalation, const std::string& why);
  // Goes on with the escalations an earlier dialer left in the spool:
  // startEngine starts the engine and says why it cannot ("" when it did);
  // a file that holds none is reported and removed, never followed.
  void Resume(const std::function<std::string()>& startEngine,
              const std::function<void(const std::string&)>& report);
  bool Owns(int id) const { return calls_.count(id) != 0; }
  void Ended(const Finished& finished);
  bool Busy() const { return !calls_.empty(); }

 private:
  struct Escalation {
    CallLog log;
    std::filesystem::path message;
    PendingEscalation pending;
  };
  void Place(Escalation escalation);
  void Finish(const Escalation& escalation, const std::string& event);

  const Settings& settings_;
  CallEngine& engine_;
  const ServiceMessages& messages_;
  std::filesystem::path dataDir_;
  std::function<int()> nextId_;
  std::map<int, Escalation> calls_;  // by the request id of the desk call in progress
};

}  // namespace wkup::voice
