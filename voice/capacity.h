// How long the busiest minutes of the orders take the dialer: when the last
// call of a minute would be placed with the settings (channels, the message
// and its plays, the ring time), and whether that is late. zfax status and
// wkup-orders check both print this.
#pragma once

#include <string>
#include <vector>

#include "voice/settings.h"

namespace wkup::voice {

// Later than this after its minute, the last call of a minute is warned of.
constexpr int kLateWarningSeconds = 3 * 60;

// Seconds an answered call holds a channel: the guest answering (about 4 s,
// at most ring_seconds), the message plays times a second apart, each play
// with the spoken requests for a key (acknowledge, the snooze offer) and
// then key_wait_seconds for the key, and a second to set up and hang up.
double SecondsPerCall(const Settings& settings, double messageSeconds);

// The length of the message WKUPhhmm.zvd: its file's when it is there, else
// estimated from message_text as espeak-ng speaks it.
double MessageSeconds(const Settings& settings, const std::string& message);

struct MinuteLoad {
  int minute = 0;          // after midnight
  int calls = 0;           // calls due then
  double perCall = 0;      // seconds a call holds a channel
  int lastStart = 0;       // seconds after the minute when its last call is placed
  int missed = 0;          // calls later than late_minutes, which are not placed
  int channelsNeeded = 0;  // for the last call within kLateWarningSeconds
};

// The minutes with the most calls, most first (at most count), from the
// minute of each call (DueCallMinutes, voice/due_calls.h).
std::vector<MinuteLoad> BusiestMinutes(const Settings& settings, const std::vector<int>& callMinutes,
                                       int count = 3);

struct CapacityReport {
  std::string text;     // the lines to print; "" when the dialer places no calls (backend log, asterisk)
  bool missed = false;  // some calls would come later than late_minutes
};

// "busiest minutes (channels 4, about 21 s a call):" and a line a minute:
//   07:00  100 calls, the last placed about 07:08:24 -- warning: ...
CapacityReport ReportCapacity(const Settings& settings, const std::vector<int>& callMinutes);

}  // namespace wkup::voice
