// A wake-up call that woke nobody reaches a person: the desk numbers of
// `escalate` are called in turn, round after round (`escalate_rounds`),
// each hearing who was not reached and asked once for a key, until one
// presses it. The queue's rules are voice/escalation_policy.h; this
// carries them out: the files, calls.log, the audio and the engine.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "voice/call_engine.h"
#include "voice/call_log.h"
#include "voice/escalation_policy.h"
#include "voice/service_messages.h"
#include "voice/settings.h"
#include "voice/spool.h"

namespace wkup::voice {

// What the desk hears of one missed call, as words (code page 437 fields
// read as such, never espeak-ng's markup).
struct DeskEntry {
  std::string who;    // "ANN SMITH, number 5 5 5 0 1 0 1"
  std::string when;   // "six thirty in the morning", from the time hh:mm
  std::string where;  // the address, "" for none
};
DeskEntry EscalationEntry(const std::string& name, const std::string& number, const std::string& time,
                          const std::string& address);
// The entry an escalation keeps.
DeskEntry EntryOf(const PendingEscalation& escalation);
// What a desk call says before its request for a key: "Wake-up call not
// answered: ANN SMITH, number ..., wake-up time six thirty in the morning,
// 12 Harbour Road." for one; for several, their number and each time said
// once for the calls of that time that follow one another: "3 wake-up
// calls not answered: at seven o'clock in the morning, ANN ..., 12 Harbour
// Road. BOB .... At seven fifteen in the morning, CARL ...."
std::string DeskText(const std::vector<DeskEntry>& entries);

// The escalation of the call of job, which woke nobody, ended at now:
// what the desk hears, with the order's address when the orders can be
// read.
PendingEscalation EscalationFor(const CallJob& job, std::time_t now);

// A desk call to number reading entries out: the list, then the request
// for a key (acknowledge_text) once; a key counts only once the list has
// been heard. seconds: how long its sound lasts. Fails when the audio
// cannot be made.
struct DeskSound {
  CallRequest request;
  double seconds = 0;
};
DeskSound DeskRequest(const Settings& settings, const ServiceMessages& messages, const std::string& number,
                      const std::vector<DeskEntry>& entries);

// Each escalation is kept in the service's folder (PendingEscalation)
// from its start to its end, with the number called and the round, so
// that a dialer that ends meanwhile is followed by one that goes on with
// it.
class Escalations {
 public:
  // nextId gives the engine's request ids; the desk's messages are spoken
  // into messages; roundPause: from the end of a round to the next.
  Escalations(const Settings& settings, CallEngine& engine, const ServiceMessages& messages,
              std::filesystem::path dataDir, std::function<int()> nextId, std::chrono::seconds roundPause);
  // Writes the escalation to its file (before Add: a dialer that ends
  // then leaves it to the next); a failure is logged and the escalation
  // still made by this dialer.
  void Keep(const CallLog& log, const PendingEscalation& escalation);
  // Queues the escalation for the desk; log is the line writer of the
  // call that woke nobody.
  void Add(CallLog log, const PendingEscalation& escalation);
  // Ends an escalation that cannot be made, with the reason.
  void Abandon(const CallLog& log, const PendingEscalation& escalation, const std::string& why);
  // Goes on with the escalations an earlier dialer left: its own folder's,
  // and those an earlier release kept in spool/escalations where they are
  // this user's (their words made again). startEngine starts the engine
  // and says why it cannot ("" when it did); a file that holds none, or
  // none of this user's, is given to report with its reason and removed,
  // never spoken.
  void Resume(const std::function<std::string()>& startEngine,
              const std::function<void(const std::string&)>& report);
  // Begins the desk calls that the queue and the channels (load, and the
  // guests' calls that ahead(until) says are due by then) allow now;
  // returns when a waiting escalation can next be called (0: not for a
  // time; a desk call's end comes through Ended).
  using CallsAhead = std::function<std::vector<std::time_t>(std::time_t until)>;
  std::time_t Offer(const ChannelLoad& load, std::time_t now, const CallsAhead& ahead);
  bool Owns(int id) const { return calls_.count(id) != 0; }
  void Ended(const Finished& finished);
  // Escalations wait or desk calls are in progress.
  bool Busy() const { return !waiting_.empty() || !calls_.empty(); }
  bool Waiting() const { return !waiting_.empty(); }
  int InCall() const { return static_cast<int>(calls_.size()); }

 private:
  struct Queued {
    CallLog log;
    PendingEscalation pending;
  };
  struct DeskCallInProgress {
    size_t desk = 0;
    std::vector<Queued> read;
  };
  void Place(const DeskCall& call, const CallRequest& request);
  void Finish(const Queued& escalation, const std::string& event);
  void TakeUpFile(PendingEscalation escalation, const std::function<std::string()>& startEngine);

  const Settings& settings_;
  CallEngine& engine_;
  const ServiceMessages& messages_;
  std::filesystem::path dataDir_;
  std::function<int()> nextId_;
  DeskRules rules_;
  std::vector<DeskLine> lines_;              // one a desk number
  std::map<std::string, Queued> waiting_;    // by escalation id
  std::map<int, DeskCallInProgress> calls_;  // by the request id of the desk call in progress
};

}  // namespace wkup::voice
