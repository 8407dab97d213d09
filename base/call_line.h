// calls.log, the voice program's log: one line for each hand-over, attempt
// and end of a call, written by the voice program and the dialer and read
// back by `zfax status` and the desk. The one writer and the one reader of
// its line:
//
//   YYYY-MM-DD hh:mm:ss MESSAGE NUMBER[ -- EVENT][ -- "NAME"]
//
// the local time; the message (WKUPhhmm.zvd for the call run's calls, see
// base/message_name.h); the telephone number as the call run handed it on;
// what happened ("end: ..." on a call's final line); the guest's name.
// MESSAGE, NUMBER and EVENT are escaped (EscapeText), and so are a blank of
// the message and the first dash of a " -- " in the number or the event
// (\x20, \x2d), so that no field reads as the next. NAME, code page 437 in
// the order, is written in UTF-8, its control characters, backslash and
// quote escaped.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

inline constexpr const char* kCallLogName = "calls.log";
// The log's first rotation, kept uncompressed (logrotate's delaycompress).
inline constexpr const char* kRotatedCallLogName = "calls.log.1";
// Names and numbers of guests: for the owner and the data directory's group.
inline constexpr mode_t kCallLogMode = 0660;
// The beginning of the event of a call's final line.
inline constexpr std::string_view kFinalEvent = "end: ";

// The line of an event of the call of message to number; name may be "".
std::string CallLineText(std::time_t when, std::string_view message, std::string_view number,
                         std::string_view event, std::string_view name);
// The same without the time, for the journal.
std::string CallLineBody(std::string_view message, std::string_view number, std::string_view event,
                         std::string_view name);
// A guest's name (code page 437) as the line writes it between its quotes.
std::string LoggedName(std::string_view cp437);
// A number (or an event) as the line writes it: text itself where nothing
// is escaped, else the escaped text, kept in buffer.
std::string_view LoggedField(std::string_view text, std::string& buffer);

// A line read back: views into it, each as written (escaped).
struct CallLine {
  std::string_view at;       // "2026-12-21 07:00:03"
  std::string_view message;  // "WKUP0700.zvd"
  std::string_view number;   // never empty
  std::string_view event;    // "" for a line without one
  std::string_view name;     // between the quotes, "" for a line without one

  // The final event without "end: " ("answered", "missed (17 minutes
  // late)"); nothing for a line that is not a call's last.
  std::optional<std::string_view> FinalEvent() const;
  // The four characters hhmm of a call run's message WKUPhhmm.zvd; nothing
  // for another message.
  std::optional<std::string_view> WakeTime() const;
};
// The fields of a line of that shape; nothing for a line of another.
std::optional<CallLine> ParseCallLine(std::string_view line);

}  // namespace wkup
