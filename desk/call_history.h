// The last call of every order, from the voice program's calls.log.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "records/record.h"

namespace wkup::desk {

constexpr const char* kCallLogName = "calls.log";
// The log's first rotation, kept uncompressed (logrotate's delaycompress).
constexpr const char* kRotatedCallLogName = "calls.log.1";

struct LastCall {
  std::string at;       // "2026-12-21 07:00:03"
  std::string outcome;  // the line's event, escaped; "logged" for a line without one
};

// Lines "YYYY-MM-DD HH:MM:SS WKUPhhmm.zvd NUMBER[ -- EVENT][ -- "NAME"]",
// each a call of the order with that number and wake-up time hhmm. Lines of
// another shape are skipped.
class CallHistory {
 public:
  // Reads the lines of log, oldest first: a later line of an order wins.
  void Read(std::string_view log);
  // The last line of the order's number at its wake-up time, or null.
  const LastCall* Of(const WakeupRecord& record) const;
  std::size_t Size() const { return calls_.size(); }
  // Every last call, by "hhmm NUMBER" as the log writes them.
  const std::unordered_map<std::string, LastCall>& Entries() const { return calls_; }

 private:
  std::unordered_map<std::string, LastCall> calls_;
};

// The call history of the current directory: calls.log.1, then calls.log.
CallHistory ReadCallHistory();

}  // namespace wkup::desk
