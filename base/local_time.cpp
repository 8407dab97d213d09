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

}  // namespace wkup
