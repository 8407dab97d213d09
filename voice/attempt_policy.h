// The attempt rules of a call: given its job, the settings and what
// happened, what the dialer does next — which lines it logs, whether it
// places an attempt, waits (until when), or ends the call (with which text
// and journal priority, and whether on_missed and the desk hear of it).
// Pure: no file, clock, order or engine is looked at here; the dialer
// looks and carries the decision out.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "base/journal.h"
#include "voice/outcome.h"
#include "voice/settings.h"
#include "voice/spool.h"

namespace wkup::voice {

struct AttemptRules {
  int retries = 3;                 // further attempts after the first
  std::time_t retrySeconds = 540;  // from the end of one attempt to the next
  std::time_t latestOnTime = 959;  // the most seconds after its time an attempt still starts
  int snoozeMinutes = 0;           // the snooze offered, 0: none
  int snoozeLimit = 1;             // snoozes of one call
  std::time_t snoozeMinuteSeconds = 60;
  std::time_t pause = 30;          // a call kept by a cause of its own is looked at again this much later
  std::time_t undialledPause = 1;  // an attempt that never left is begun again no sooner
};

// The rules of settings; pause is how long a call kept by a cause that
// passes (its message cannot be made) waits before it is tried again,
// snoozeMinute the length of a snooze minute.
AttemptRules RulesFor(const Settings& settings, std::chrono::seconds pause,
                      std::chrono::seconds snoozeMinute = std::chrono::minutes(1));

// What the look at a call's order found.
enum class OrderLook { Live, Gone, Unreadable };

struct Happening {
  enum class Kind {
    Look,         // the call is due: may an attempt begin? (order, reason)
    Ended,        // an attempt ended with result (keyPressed)
    NotDialled,   // an attempt never left (the engine sent no INVITE): reason
    Snoozed,      // the guest asked to be called again (result)
    Interrupted,  // begun by a dialer that ended during it
    Blocked,      // no call can leave now (the engine): reason
    Kept,         // a cause of this call that passes keeps it (its message): reason
  };
  Kind kind = Kind::Look;
  CallResult result{};
  bool keyPressed = false;
  // Look: why no call can leave now ("" when one can); NotDialled, Blocked, Kept: why it waits.
  std::string reason{};
  OrderLook order = OrderLook::Live;  // Look
  std::string orderFailure{};         // Look, OrderLook::Unreadable: why
};

struct Decision {
  enum class Next {
    Place,  // begin an attempt now: job is saved (counting it) before the engine is asked
    Wait,   // until: the job waits (saved first when save)
    End,    // the call ends with end
  };
  Next next = Next::Wait;
  CallJob job;                         // the job as it is to be kept
  std::vector<std::string> log{};      // events for calls.log, in order
  bool save = false;                   // Wait: the job file is rewritten
  std::time_t until = 0;               // Wait: not looked at again before then
  std::string end{};                   // End: "answered", "missed (17 minutes late)", ...
  Priority priority = Priority::Info;  // End: of the journal's line
  bool missed = false;                 // End: it woke nobody (on_missed, the desk)
};

Decision Decide(const CallJob& job, const AttemptRules& rules, const Happening& what, std::time_t now);

// The time the call's next attempt was due: its wake-up time for the first,
// else the retry's own time.
std::time_t PlannedAt(const CallJob& job);
// Whether a call waiting now is past late_minutes.
bool PastLate(const CallJob& job, const AttemptRules& rules, std::time_t now);

}  // namespace wkup::voice
