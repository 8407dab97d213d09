#include "base/local_time.h"

namespace wkup {

std::string LocalTimeText(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

std::optional<ClockTime> ParseClockTime(std::string_view hhmm) {
  if (hhmm.size() != 4) return std::nullopt;
  for (char c : hhmm)
    if (c < '0' || c > '9') return std::nullopt;
  ClockTime clock{(hhmm[0] - '0') * 10 + (hhmm[1] - '0'), (hhmm[2] - '0') * 10 + (hhmm[3] - '0')};
  if (clock.hour > 23 || clock.minute > 59) return std::nullopt;
  return clock;
}

std::time_t NearestTimeOfDay(int hour, int minute, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  std::time_t today = std::mktime(&local);
  constexpr std::time_t kHalfDay = 12 * 3600;
  if (today - now > kHalfDay)
    --local.tm_mday;
  else if (now - today > kHalfDay)
    ++local.tm_mday;
  else
    return today;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace wkup
