// zfax's settings: a commented "key = value" file beside the program.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "voice/backend.h"

namespace wkup::voice {

struct Settings {
  CallBackend backend = CallBackend::Log;
  std::filesystem::path messages;  // directory of the .zvd files
  std::string messageText = "Good morning. This is your wake-up call. {time}";
  std::string voice = "en";  // espeak-ng voice
  std::string sipUri;        // holds {number}
  int ringSeconds = 30;
  int plays = 3;
  bool acknowledge = false;  // a call counts only when a key is pressed
  std::string acknowledgeText = "Please press any key on your telephone.";
  std::string callerName = "Wake-up call";
  std::string callerNumber;
  int retries = 3;
  int retrySeconds = 540;
  std::filesystem::path spool = "/var/spool/asterisk/outgoing";
  std::string channel = "SIP/{number}";
  std::string account;                          // sip:user@domain
  std::string authUser;                         // digest login name, when not the account's user
  std::string registrar;                        // sip:host[:port]
  std::string password;                         // never logged or printed
  std::filesystem::path passwordFile;           // holds the password; read by the dialer only
  std::string interface;                        // network interface or address for SIP
  int channels = 4;                             // calls the dialer places at once
  int lateMinutes = 15;                         // a call later than this past its time is missed
  std::vector<std::string> onMissed;            // program and arguments run for a call not answered
  int snoozeMinutes = 0;                        // 5 during a call: called again this much later; 0: no snooze
  int snoozeLimit = 1;                          // snoozes of one call
  std::vector<std::string> escalate;            // desk numbers called, in turn, for a call that woke nobody
  int escalateRounds = 2;                       // times the list is gone through
  bool selfService = false;                     // calls to the account set wake-up calls
  std::vector<std::string> selfServiceNumbers;  // "100-199", "555010*", "5550101": who may

  bool operator==(const Settings&) const = default;
};

// Whether a call lateBy seconds after its time is past late_minutes.
// Counted in whole minutes, as the schedule counts the minutes it still
// calls: a minute it catches up late_minutes back is placed, and a call
// within its own minute is on time with late_minutes = 0.
bool PastLateMinutes(const Settings& settings, std::time_t lateBy);
// The most seconds after its time a call may start and still be placed.
std::time_t LatestOnTime(const Settings& settings);

// Every key zfax.conf may set, in alphabetical order.
std::vector<std::string> SettingKeys();

// Defaults, with the messages directory set to ownDir.
Settings DefaultSettings(const std::filesystem::path& ownDir);

// Reads ownDir/zfax.conf; a missing file gives the defaults. A bad line
// fails with "FILE:LINE: ..." naming the key, never quoting its value.
Settings LoadSettings(const std::filesystem::path& ownDir);

// LoadSettings, with the password read from password_file: for the
// dialer and the test call, which register. The call run that only hands
// calls over never reads it. The password file must be readable by its
// owner only, who is root or this user, in a directory nobody else writes.
Settings LoadDialerSettings(const std::filesystem::path& ownDir);

// Parses settings text; fileName is used in failure reasons.
Settings ParseSettings(const std::string& text, const std::string& fileName, const std::filesystem::path& ownDir);

}  // namespace wkup::voice
