// Calendar dates of the local calendar ("2026-12-21"), without a time of
// day: the days on which a dated wake-up order rings.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to the month's last
  auto operator<=>(const CivilDate&) const = default;
};

// The earliest and latest years a date may name.
constexpr int kFirstDateYear = 2000;
constexpr int kLastDateYear = 2099;

// Whether year, month and day name a day of the calendar within the years
// above (2026-02-29 does not).
bool IsCivilDate(int year, int month, int day);
// "YYYY-MM-DD" of a date that exists; nothing for any other text.
std::optional<CivilDate> ParseIsoDate(std::string_view text);
// "YYYY-MM-DD".
std::string IsoDateText(CivilDate date);

// Days since 1970-01-01, and back.
int32_t DayNumber(CivilDate date);
CivilDate DateOfDayNumber(int32_t days);
CivilDate AddDays(CivilDate date, int32_t days);

// The local date of a moment.
CivilDate LocalDate(std::time_t when);
// The moment of the local time hour:minute on date (the first such moment
// when a clock change repeats it; the one after a gap it falls into).
std::time_t LocalMoment(CivilDate date, int hour, int minute);

}  // namespace wkup
