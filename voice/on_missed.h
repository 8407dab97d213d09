// on_missed: the program run for a call that woke nobody, its arguments
// filled with the call's number, name, time and reason, bounded in time;
// one that cannot start or fails is logged.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "voice/call_log.h"
#include "voice/settings.h"

namespace wkup::voice {

// The on_missed command with {number}, {name}, {time} and {reason}
// replaced inside each argument; a value never splits or joins arguments.
// The name and the reason (far-end text among it) are escaped as calls.log
// escapes them.
std::vector<std::string> MissedCommand(const std::vector<std::string>& pattern, const std::string& number,
                                       const std::string& name, const std::string& time,
                                       const std::string& reason);

// Runs on_missed, as the dialer does, for the call of number and message
// that woke nobody, and waits for it (as long as the dialer lets it run);
// a program that cannot start or fails is logged.
void RunOnMissedNow(const Settings& settings, const CallLog& log, const std::string& number,
                    const std::string& name, const std::string& message, const std::string& reason);

// The on_missed programs a dialer has running while it goes on placing
// calls.
class MissedPrograms {
 public:
  // How often the running programs need looking at (Reap).
  static constexpr std::chrono::milliseconds kLook{200};

  // Starts on_missed (unless empty) for the call that woke nobody.
  void Start(const Settings& settings, CallLog log, const std::string& number, const std::string& name,
             const std::string& message, const std::string& reason);
  // Reaps the programs that ended or ran out of time; ending, kills all.
  void Reap(bool ending);
  bool Empty() const { return running_.empty(); }

 private:
  struct Running {
    std::unique_ptr<Subprocess> child;
    std::chrono::steady_clock::time_point deadline;
    std::string program;
    CallLog log;
  };
  std::vector<Running> running_;
};

}  // namespace wkup::voice
