// The values of the PMS's fields: dates, times, room numbers and text.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/civil_date.h"
#include "base/local_time.h"

namespace wkup::pms {

// A date of six digits YYMMDD (20YY) that exists; nothing otherwise.
std::optional<CivilDate> ParseDate(std::string_view yymmdd);

// A time of day of four or six digits, HHMM or HHMMSS; the seconds are
// dropped. Nothing for any other text.
std::optional<ClockTime> ParseTime(std::string_view text);
// "hhmm", as an order's WakeTime holds it.
std::string WakeTimeText(const ClockTime& time);
// "YYYY-MM-DD hh:mm", for the logs.
std::string MomentText(CivilDate date, const ClockTime& time);

// A room number as the PMS sends it: 1 to 10 letters, digits, "-" or ".".
bool IsRoomNumber(std::string_view room);

// The code page of the PMS's text.
enum class Charset { Utf8, Cp437, Latin1, Cp1252 };
// "utf-8", "cp437", "latin1", "cp1252".
std::optional<Charset> CharsetNamed(std::string_view name);

// The PMS's text in code page 437, as the record file stores names:
// characters without a code and control characters become "?", blanks at
// both ends are cut.
std::string DecodeText(std::string_view bytes, Charset charset);

}  // namespace wkup::pms
