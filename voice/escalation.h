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
#include "voice/settings.h"

namespace wkup::voice {

// What a desk telephone hears: "Wake-up call not answered:" then the
// guest's name, number, time (hh:mm) and address (code page 437 fields
// read as such), and the request for a key.
std::string EscalationText(const std::string& name, const std::string& number, const std::string& time,
                           const std::string& address);

class Escalations {
 public:
  // nextId gives the engine's request ids; log writes a line for the call
  // that woke nobody.
  Escalations(const Settings& settings, CallEngine& engine, std::function<int()> nextId)
      : settings_(settings), engine_(engine), nextId_(std::move(nextId)) {}
  // Begins calling the desk for a call (its log) that woke nobody.
  void Start(CallLog log, const std::string& text);
  bool Owns(int id) const { return calls_.count(id) != 0; }
  void Ended(const Finished& finished);
  bool Busy() const { return !calls_.empty(); }

 private:
  struct Escalation {
    CallLog log;
    std::filesystem::path message;
    size_t next = 0;  // index into settings.escalate of the number called now
    int round = 1;
  };
  void Place(Escalation escalation);

  const Settings& settings_;
  CallEngine& engine_;
  std::function<int()> nextId_;
  std::map<int, Escalation> calls_;  // by the request id of the desk call in progress
};

}  // namespace wkup::voice
