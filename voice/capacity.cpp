#include "voice/capacity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "base/failure.h"
#include "base/message_name.h"
#include "voice/backend.h"
#include "voice/message.h"

namespace wkup::voice {

namespace {

constexpr double kAnswerSeconds = 4;     // a guest woken by the ringing
constexpr double kSetupSeconds = 1;      // dialling and hanging up
constexpr double kWordsPerSecond = 2.6;  // espeak-ng's default speed, with its pauses
constexpr double kSpeechLeadSeconds = 0.5;
constexpr double kRequestPause = 0.5;  // between the message and a request for a key

double SpeechSeconds(const std::string& text) {
  std::istringstream words(text);
  int count = 0;
  for (std::string word; words >> word;) ++count;
  return count == 0 ? 0 : kSpeechLeadSeconds + count / kWordsPerSecond;
}

std::string Clock(int minute, int seconds) {
  int total = minute * 60 + seconds;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600 % 24, total / 60 % 60, total % 60);
  return text;
}

std::string MessageOf(int minute) { return MessageName::At({minute / 60 % 24, minute % 60}).File(); }

}  // namespace

double SecondsPerCall(const Settings& settings, double messageSeconds) {
  double answer = std::min<double>(kAnswerSeconds, settings.ringSeconds);
  double plays = std::max(1, settings.plays);
  // Each play: the message, then each request for a key half a second after it.
  double play = messageSeconds;
  if (settings.acknowledge) play += kRequestPause + SpeechSeconds(settings.acknowledgeText);
  if (settings.snoozeMinutes > 0) play += kRequestPause + SpeechSeconds(SnoozeText(settings.snoozeText, settings.snoozeMinutes));
  double seconds = answer + plays * play + (plays - 1) + kSetupSeconds;
  if (settings.acknowledge || settings.snoozeMinutes > 0) seconds += settings.keyWaitSeconds;
  return seconds;
}

double MessageSeconds(const Settings& settings, const std::string& message) {
  try {
    return Seconds(ReadWavSamples(settings.messages / message));
  } catch (const Failure&) {
    return SpeechSeconds(MessageText(settings.messageText, message));
  }
}

std::vector<MinuteLoad> BusiestMinutes(const Settings& settings, const std::vector<int>& callMinutes, int count) {
  std::map<int, int> perMinute;
  for (int minute : callMinutes) ++perMinute[minute];
  std::vector<MinuteLoad> loads;
  const int channels = std::max(1, settings.channels);
  for (const auto& [minute, calls] : perMinute) {
    MinuteLoad load;
    load.minute = minute;
    load.calls = calls;
    load.perCall = SecondsPerCall(settings, MessageSeconds(settings, MessageOf(minute)));
    // Calls go out channels at a time, a round every perCall seconds.
    load.lastStart = static_cast<int>(std::lround((calls - 1) / channels * load.perCall));
    int roundsInTime = static_cast<int>(static_cast<double>(LatestOnTime(settings)) / load.perCall) + 1;
    load.missed = std::max(0, calls - roundsInTime * channels);
    int roundsInWarning = static_cast<int>(kLateWarningSeconds / load.perCall) + 1;
    load.channelsNeeded = (calls + roundsInWarning - 1) / roundsInWarning;
    loads.push_back(load);
  }
  std::stable_sort(loads.begin(), loads.end(),
                   [](const MinuteLoad& a, const MinuteLoad& b) { return a.calls > b.calls; });
  if (static_cast<int>(loads.size()) > count) loads.resize(static_cast<size_t>(count));
  return loads;
}

CapacityReport ReportCapacity(const Settings& settings, const std::vector<int>& callMinutes) {
  CapacityReport report;
  // Only calls the dialer places share its channels.
  if (PlacementOf(settings.backend) != Placement::Spooled || callMinutes.empty()) return report;
  std::vector<MinuteLoad> loads = BusiestMinutes(settings, callMinutes);
  char head[96];
  std::snprintf(head, sizeof head, "busiest minutes (channels %d, about %.0f s a call):\n", settings.channels,
                loads.front().perCall);
  report.text = head;
  for (const MinuteLoad& load : loads) {
    char line[128];
    std::snprintf(line, sizeof line, "  %s %4d %s, the last placed about %s",
                  Clock(load.minute, 0).substr(0, 5).c_str(), load.calls, load.calls == 1 ? "call" : "calls",
                  Clock(load.minute, load.lastStart).c_str());
    report.text += line;
    const std::string within = std::to_string(kLateWarningSeconds / 60) + " minutes";
    const std::string advice =
        "; channels = " + std::to_string(load.channelsNeeded) + " would place them all within " + within;
    if (load.missed > 0) {
      report.missed = true;
      report.text += " -- warning: " + std::to_string(load.missed) + " would come past late_minutes (" +
                     std::to_string(settings.lateMinutes) + ") and be missed" + advice;
    } else if (load.lastStart > kLateWarningSeconds) {
      report.text += " -- warning: more than " + within + " late" + advice;
    }
    report.text += "\n";
  }
  return report;
}

}  // namespace wkup::voice
