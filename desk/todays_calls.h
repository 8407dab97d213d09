// A day's calls as calls.log tells them (base/call_line.h): each call named
// as the dialer names it (CallName, voice/due_calls.h: the message and the
// number as it is dialled) on the day of its wake-up time, and counted
// once, by its last outcome, so that a minute called again after failures
// is still one call.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/civil_date.h"

namespace wkup::desk {

struct LoggedCall {
  std::string kind;   // the outcome's first words: "answered", "missed", ...; "logged", "handed to Asterisk"
  std::string at;     // its line's time, "2026-12-21 07:00:03"
  std::string event;  // its line's event, as the log writes it
};

struct CallsOfDay {
  std::map<std::string, LoggedCall> ended;  // by CallName: the last outcome of each call of the day
  // The same for the day before's calls: a 23:59 call missed after midnight
  // is among the last hour's failures, not among the day's calls.
  std::map<std::string, LoggedCall> dayBefore;
  // The calls of earlier days by CallName and the guest's name as the line
  // writes it (LoggedName): one guest's order is older than the day, while
  // another guest may have the telephone now. Lines without a name are left
  // out.
  std::set<std::pair<std::string, std::string>> earlier;
};

// The calls of day in log (lines of calls.log, oldest first). A call's day
// is that of its wake-up time nearest to its line (within 12 hours, as the
// dialer dates a call: a 23:59 call that ends at 00:10 is of the day
// before); for a message that names no time of day, the line's date.
CallsOfDay ReadCallsOfDay(std::string_view log, CivilDate day);

// The kinds that say a call reached nobody.
bool WokeNobody(const std::string& kind);
// The kinds that say a call was made (answered, or handed on by a backend
// that tells no more).
bool Placed(const std::string& kind);

}  // namespace wkup::desk
