// The desk's view of the record file: the live orders, their wake-up
// times, the orders that can never be called, and the CSV form of orders.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_date.h"
#include "records/order_plans.h"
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
// The reason UTF-8 text cannot be stored into the field (a control
// character, a character code page 437 lacks, longer than the field), or
// ""; bytes gets its code page 437 form.
std::string FieldProblem(const RecordField& field, std::string_view utf8, std::string& bytes);
// Columns of UTF-8 text on a terminal: one for each character.
std::size_t TextWidth(std::string_view utf8);

// The live orders of the record file in the current directory, in file
// order, read under the directory's shared lock; none without a file. An
// incomplete last record is one of them, whatever its Phone holds. plans,
// when given, gets their days and languages (records/order_plans.h).
std::vector<Order> ReadLiveOrders(OrderPlans* plans = nullptr);

// Minutes after midnight of a wake-up time "hhmm" from 0000 to 2359;
// nothing for any other text, which the call run never matches.
std::optional<int> MinuteOfDay(std::string_view wakeTime);
// "hhmm" or "hh:mm" as given on a command line.
std::optional<int> ParseTimeOfDay(std::string_view text);

// By wake-up time, times that are never called last; file order among equals.
void SortByTime(std::vector<Order>& orders);
// The orders due from `from` to `to`, both included (minutes after
// midnight), across midnight when from is later than to; sorted from
// `from` on. With plans, the window begins on start, and an order dated for
// another day than its minute's is not due.
std::vector<Order> DueBetween(const std::vector<Order>& orders, int from, int to, const OrderPlans& plans = {},
                              CivilDate start = {});
// The day a window from `from` to `to` begins on at now: today's, or
// yesterday's while one across midnight is still under way; tomorrow's once
// today's has ended.
CivilDate DueWindowStart(int from, int to, std::time_t now);
// The orders the call runs from `from` to `to` of the window beginning on
// start call, read as ReadLiveOrders reads them: DueBetween, and an
// incomplete last record only where the call run reads and calls it (after a
// deleted or called last whole record, at a time some whole record has).
std::vector<Order> ReadDueOrders(int from, int to, CivilDate start, OrderPlans* plans = nullptr);

struct Problem {
  int number = 0;  // the record
  std::string reason;
};
// What is wrong with an incomplete record, as check and the views say it.
std::string IncompleteReason(const Order& order);

// Orders that are never called (the time, a number that dials nothing, a
// last day that has passed by now), exact copies of an earlier order (with
// the same days), and an incomplete last record.
std::vector<Problem> CheckOrders(const std::vector<Order>& orders, const OrderPlans& plans = {},
                                 std::time_t now = 0);

struct ImportOutcome {
  std::vector<std::string> errors;  // "FILE:LINE: reason", none when imported
  int added = 0;
};
// Reads every row of the CSV text (a header line, then one order a line:
// the seven fields, and optionally From, Until and Language) and appends
// them all to the record file with their days in one step (EditOrders),
// flushed to disk; with any bad row nothing is written. fileName names the
// text in the errors; now dates the check for days that have passed.
ImportOutcome ImportCsv(std::string_view csv, const std::string& fileName, std::time_t now = std::time(nullptr));
// The same for the CSV file at path, read in blocks as the rows are read
// (its bytes are never held whole).
ImportOutcome ImportCsvFile(const std::filesystem::path& path, const std::string& fileName,
                            std::time_t now = std::time(nullptr));

}  // namespace wkup::desk
