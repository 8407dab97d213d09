// Local time: the one formatter of a moment as local time, and the one test
// of whether "hhmm" is a time of day.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

// when as local time in the strftime format ("%Y-%m-%d %H:%M:%S").
std::string LocalTimeText(std::time_t when, const char* format);

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int MinuteOfDay() const { return hour * 60 + minute; }
};

// The moment of the local time of day hour:minute nearest to now (within 12
// hours): the one moment a wake-up time names for a call.
std::time_t NearestTimeOfDay(int hour, int minute, std::time_t now);

// The time of day of four digits "hhmm" from 0000 to 2359; nothing for any
// other text.
std::optional<ClockTime> ParseClockTime(std::string_view hhmm);

}  // namespace wkup
