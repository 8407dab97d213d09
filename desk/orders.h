// The desk's view of the record file: the live orders, their wake-up
// times, the orders that can never be called, and the CSV form of orders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"  // Order

namespace wkup::desk {

// The seven fields in record order, under the names the CSV form uses.
constexpr std::size_t kFieldCount = kRecordFields.size();
std::vector<std::string> FieldNames();
// The order's fields as UTF-8 text without their padding blanks.
std::vector<std::string> FieldTexts(const WakeupRecord& record);
// Field i (in the order of FieldNames) as code page 437 bytes without its
// padding blanks.
std::string_view FieldBytes(const WakeupRecord& record, std::size_t i);
// Columns of UTF-8 text on a terminal: one for each character.
std::size_t TextWidth(std::string_view utf8);

// The live orders of the record file in the current directory, in file
// order, read under the directory's shared lock; none without a file. An
// incomplete last record is one of them, whatever its Phone holds.
std::vector<Order> ReadLiveOrders();

// Minutes after midnight of a wake-up time "hhmm" from 0000 to 2359;
// nothing for any other text, which the call run never matches.
std::optional<int> MinuteOfDay(std::string_view wakeTime);
// "hhmm" or "hh:mm" as given on a command line.
std::optional<int> ParseTimeOfDay(std::string_view text);

// By wake-up time, times that are never called last; file order among equals.
void SortByTime(std::vector<Order>& orders);
// The orders due from `from` to `to`, both included (minutes after
// midnight), across midnight when from is later than to; sorted from
// `from` on.
std::vector<Order> DueBetween(const std::vector<Order>& orders, int from, int to);

struct Problem {
  int number = 0;  // the record
  std::string reason;
};
// What is wrong with an incomplete record, as check and the views say it.
std::string IncompleteReason(const Order& order);

// Orders that are never called (the time, a number that dials nothing),
// exact copies of an earlier order, and an incomplete last record.
std::vector<Problem> CheckOrders(const std::vector<Order>& orders);

struct ImportOutcome {
  std::vector<std::string> errors;  // "FILE:LINE: reason", none when imported
  int added = 0;
};
// Reads every row of the CSV text (a header line, then one order a line)
// and appends them all to the record file under the add form's locks,
// flushed to disk; with any bad row nothing is written. fileName names the
// text in the errors.
ImportOutcome ImportCsv(std::string_view csv, const std::string& fileName);

}  // namespace wkup::desk
