#include "desk/orders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "base/cp437.h"
#include "base/dial_string.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/text.h"
#include "desk/csv.h"
#include "records/globals.h"
#include "records/record_file.h"

namespace wkup::desk {

namespace {

std::string_view RecordView(const WakeupRecord& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

std::string Quoted(std::string_view cp437) { return "\"" + Cp437ToUtf8(cp437) + "\""; }

// Every whole live record of the open file 1.
std::vector<Order> ReadOpenRecordFile() {
  const int32_t count = CountRecords(kRecordFileNumber);
  std::vector<Order> orders;
  orders.reserve(static_cast<std::size_t>(count) + 1);
  for (int n = 1; n <= count; ++n) {
    ReadRecord(kRecordFileNumber, n);
    if (!CallRunSkips(G.Record)) orders.push_back({n, G.Record});
  }
  return orders;
}

// The reason a row's field cannot be stored, or "".
std::string FieldProblem(const RecordField& field, const std::string& utf8, std::string& bytes) {
  const std::string_view name = field.name;
  bool ascii = true;
  for (char c : utf8) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) return std::string(name) + " holds a control character";
    ascii = ascii && code < 128;
  }
  if (ascii) {
    bytes = utf8;  // the same bytes in code page 437
  } else if (std::optional<std::string> cp437 = Utf8ToCp437Exactly(utf8)) {
    bytes = std::move(*cp437);
  } else {
    return std::string(name) + " holds a character that code page 437 lacks, or is not UTF-8";
  }
  if (bytes.size() > field.width)
    return std::string(name) + " is " + std::to_string(bytes.size()) + " characters long, at most " +
           std::to_string(field.width);
  return "";
}

// The reason the row's order can never be called, or "".
std::string OrderProblem(const WakeupRecord& record) {
  std::string_view time = kWakeTimeField.Of(record);
  if (!MinuteOfDay(time)) return "the wake-up time " + Quoted(time) + " is not four digits from 0000 to 2359";
  std::string phone(PhoneText(record));
  if (!DialsSomething(phone)) return "the telephone number " + Quoted(phone) + " dials nothing";
  return "";
}

// The orders of an import file, with the line each begins on.
constexpr const char* kHeaderProblem =
    "the first line must name the columns: Name,Phone,WakeTime,Address,City,State,Zip";

struct Rows {
  std::vector<WakeupRecord> records;
  std::vector<int> lines;
};

bool IsHeader(const CsvRow& row) {
  if (row.fields.size() != kFieldCount) return false;
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (UpperAscii(Trim(row.fields[i])) != UpperAscii(kRecordFields[i].name)) return false;
  return true;
}

// The reason the row cannot be stored as an order, or ""; record is filled.
std::string RowProblem(const CsvRow& row, WakeupRecord& record, std::string& bytes) {
  if (!row.error.empty()) return row.error;
  if (row.fields.size() != kFieldCount)
    return std::to_string(kFieldCount) + " fields expected, found " + std::to_string(row.fields.size());
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    std::string problem = FieldProblem(kRecordFields[i], row.fields[i], bytes);
    if (!problem.empty()) return problem;
    kRecordFields[i].Store(record, bytes);
  }
  if (CallRunSkips(record)) return "the telephone number \"deleted\" marks a deleted order";
  return OrderProblem(record);
}

// Reads the rows into records, one after another; every bad row adds an
// error.
Rows ReadRows(std::string_view csv, const std::string& fileName, std::vector<std::string>& errors) {
  auto fail = [&](int line, const std::string& reason) {
    errors.push_back(fileName + ":" + std::to_string(line) + ": " + reason);
  };
  Rows good;
  // Room for every line, so that seen's views into the records stay valid.
  const std::size_t most = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) + 1;
  good.records.reserve(most);
  good.lines.reserve(most);
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(most);
  bool first = true, headerOk = false;
  std::string bytes;
  ForEachCsvRow(csv, [&](const CsvRow& row) {
    if (first) {
      first = false;
      headerOk = IsHeader(row);
      if (!headerOk) fail(row.line, kHeaderProblem);
      return;
    }
    if (!headerOk) return;
    WakeupRecord record{};
    std::string problem = RowProblem(row, record, bytes);
    if (problem.empty()) {
      auto earlier = seen.find(RecordView(record));
      if (earlier != seen.end()) problem = "the same order as line " + std::to_string(earlier->second);
    }
    if (!problem.empty()) return fail(row.line, problem);
    good.records.push_back(record);
    good.lines.push_back(row.line);
    seen.emplace(RecordView(good.records.back()), row.line);
  });
  if (first) fail(1, kHeaderProblem);
  return good;
}

// Appends the rows to the open file 1 under its write lock, unless one is a
// copy of a stored order or they do not fit; each reason adds an error.
void AppendRows(const Rows& rows, const std::string& fileName, ImportOutcome& outcome) {
  RecordWriteLock lock(kRecordFileNumber);
  std::vector<Order> stored = ReadOpenRecordFile();
  std::unordered_map<std::string_view, int> storedNumbers;
  storedNumbers.reserve(stored.size());
  for (const Order& order : stored) storedNumbers.emplace(RecordView(order.record), order.number);
  for (std::size_t i = 0; i < rows.records.size(); ++i) {
    auto found = storedNumbers.find(RecordView(rows.records[i]));
    if (found != storedNumbers.end())
      outcome.errors.push_back(fileName + ":" + std::to_string(rows.lines[i]) + ": the same order as record " +
                               std::to_string(found->second));
  }
  const int32_t count = CountRecords(kRecordFileNumber);
  const auto adding = static_cast<int32_t>(rows.records.size());
  if (count + adding > kMaxRecords)
    outcome.errors.push_back(fileName + ": " + std::to_string(adding) + " orders do not fit: " + kRecordFileName +
                             " holds " + std::to_string(count) + " records, at most " +
                             std::to_string(kMaxRecords));
  if (!outcome.errors.empty()) return;
  AppendRecords(kRecordFileNumber, rows.records.data(), adding);
  outcome.added = adding;
}

int TimeRank(const Order& order) {
  std::optional<int> minute = MinuteOfDay(kWakeTimeField.Of(order.record));
  return minute ? *minute : 24 * 60;
}

// Sorts the orders by key, file order among equals; each key computed once,
// the orders moved in place.
template <typename Key, typename KeyOf>
void SortByKey(std::vector<Order>& orders, KeyOf keyOf) {
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(orders.size());
  for (std::size_t i = 0; i < orders.size(); ++i) keys.emplace_back(keyOf(orders[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Place i takes the order from keys[i].second: follow each cycle once.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].second == i) continue;
    Order held = orders[i];
    std::size_t to = i;
    while (keys[to].second != i) {
      std::size_t from = keys[to].second;
      orders[to] = orders[from];
      keys[to].second = to;
      to = from;
    }
    orders[to] = held;
    keys[to].second = to;
  }
}

}  // namespace

std::vector<std::string> FieldNames() {
  std::vector<std::string> names;
  for (const RecordField& field : kRecordFields) names.push_back(field.name);
  return names;
}

std::vector<std::string> FieldTexts(const WakeupRecord& record) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kFieldCount; ++i) texts.push_back(Cp437ToUtf8(FieldBytes(record, i)));
  return texts;
}

std::string_view FieldBytes(const WakeupRecord& record, std::size_t i) {
  std::string_view bytes = kRecordFields[i].Of(record);
  std::size_t end = bytes.find_last_not_of(' ');
  return bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

std::size_t TextWidth(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<Order> ReadLiveOrders() {
  // A view makes no record file: none yet is no orders. An incomplete last
  // record is shown whatever it holds.
  std::vector<Order> orders;
  ForEachOrder(
      [&orders](const Order& order) {
        if (order.Incomplete() || !CallRunSkips(order.record)) orders.push_back(order);
        return true;
      },
      IncompleteRecord::Visit);
  return orders;
}

std::optional<int> MinuteOfDay(std::string_view wakeTime) {
  std::optional<ClockTime> clock = ParseClockTime(wakeTime);
  if (!clock) return std::nullopt;
  return clock->MinuteOfDay();
}

std::optional<int> ParseTimeOfDay(std::string_view text) {
  if (text.size() == 5 && text[2] == ':')
    return MinuteOfDay(std::string(text.substr(0, 2)) + std::string(text.substr(3)));
  return MinuteOfDay(text);
}

void SortByTime(std::vector<Order>& orders) {
  // Times that are never called sort among themselves by their bytes.
  SortByKey<std::pair<int, std::string_view>>(orders, [](const Order& order) {
    int rank = TimeRank(order);
    return std::make_pair(rank, rank < 24 * 60 ? std::string_view() : kWakeTimeField.Of(order.record));
  });
}

std::vector<Order> DueBetween(const std::vector<Order>& orders, int from, int to) {
  auto sinceFrom = [from](int minute) { return (minute - from + 24 * 60) % (24 * 60); };
  std::vector<Order> due;
  for (const Order& order : orders) {
    int minute = TimeRank(order);
    if (minute < 24 * 60 && sinceFrom(minute) <= sinceFrom(to)) due.push_back(order);
  }
  SortByKey<int>(due, [&](const Order& order) { return sinceFrom(TimeRank(order)); });
  return due;
}

std::string IncompleteReason(const Order& order) {
  return "incomplete, only " + std::to_string(order.bytes) + " of its " + std::to_string(kRecordSize) +
         " bytes are in " + kRecordFileName + " (a write cut short); the next order added is written over it";
}

std::vector<Problem> CheckOrders(const std::vector<Order>& orders) {
  std::vector<Problem> problems;
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(orders.size());
  for (const Order& order : orders) {
    if (order.Incomplete()) {
      problems.push_back({order.number, IncompleteReason(order)});
      continue;
    }
    std::string problem = OrderProblem(order.record);
    if (!problem.empty()) problems.push_back({order.number, problem});
    auto [at, added] = seen.emplace(RecordView(order.record), order.number);
    if (!added) problems.push_back({order.number, "the same order as record " + std::to_string(at->second)});
  }
  return problems;
}

ImportOutcome ImportCsv(std::string_view csv, const std::string& fileName) {
  ImportOutcome outcome;
  Rows rows = ReadRows(csv, fileName, outcome.errors);
  if (!outcome.errors.empty()) return outcome;
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  try {
    AppendRows(rows, fileName, outcome);
  } catch (...) {
    CloseAllFiles();
    throw;
  }
  CloseAllFiles();
  return outcome;
}

}  // namespace wkup::desk
