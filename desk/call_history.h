// The last call of every number, from the voice program's calls.log.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace wkup::desk {

constexpr const char* kCallLogName = "calls.log";

struct LastCall {
  std::string at;       // "2026-12-21 07:00:03"
  std::string outcome;  // the line's event, "logged" for a line without one
};

// Lines "YYYY-MM-DD HH:MM:SS MESSAGE NUMBER[ -- EVENT][ -- "NAME"]"; the
// last line of a number wins. Lines of another shape are skipped. Keyed by the number as
// the log writes it.
std::map<std::string, LastCall> LastCalls(std::string_view log);

// The log's form of a telephone number as the call run hands it on.
std::string LoggedNumber(std::string_view phone);

}  // namespace wkup::desk
