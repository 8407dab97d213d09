#include "desk/orders.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>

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

using Field = RecordField;
constexpr const auto& kFields = kRecordFields;
constexpr std::size_t kWakeTime = 2;

std::string_view Bytes(const WakeupRecord& record, const Field& field) { return field.Of(record); }

std::string RecordBytes(const WakeupRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string Quoted(std::string_view cp437) { return "\"" + Cp437ToUtf8(cp437) + "\""; }

// Every whole record of the open file 1.
std::vector<Order> ReadOpenRecordFile() {
  const int32_t count = CountRecords(kRecordFileNumber);
  std::vector<Order> orders;
  for (int n = 1; n <= count; ++n) {
    ReadRecord(kRecordFileNumber, n);
    if (!CallRunSkips(G.Record)) orders.push_back({n, G.Record});
  }
  return orders;
}

// The reason a row's field cannot be stored, or "".
std::string FieldProblem(const Field& field, const std::string& utf8, std::string& bytes) {
  const std::string name = field.name;
  if (std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }))
    return name + " holds a control character";
  std::optional<std::string> cp437 = Utf8ToCp437Exactly(utf8);
  if (!cp437) return name + " holds a character that code page 437 lacks, or is not UTF-8";
  bytes = *cp437;
  if (bytes.size() > field.width)
    return name + " is " + std::to_string(bytes.size()) + " characters long, at most " +
           std::to_string(field.width);
  return "";
}

// The reason the row's order can never be called, or "".
std::string OrderProblem(const WakeupRecord& record) {
  std::string_view time = Bytes(record, kFields[kWakeTime]);
  if (!MinuteOfDay(time)) return "the wake-up time " + Quoted(time) + " is not four digits from 0000 to 2359";
  std::string phone(PhoneText(record));
  if (!DialsSomething(phone)) return "the telephone number " + Quoted(phone) + " dials nothing";
  return "";
}

struct Row {
  int line = 0;
  WakeupRecord record{};
};

// Reads the rows into records; every bad row adds an error.
std::vector<Row> ReadRows(std::string_view csv, const std::string& fileName, std::vector<std::string>& errors) {
  std::vector<CsvRow> rows = ParseCsv(csv);
  auto fail = [&](int line, const std::string& reason) {
    errors.push_back(fileName + ":" + std::to_string(line) + ": " + reason);
  };
  std::vector<std::string> header = FieldNames();
  bool headerOk = !rows.empty() && rows.front().fields.size() == kFieldCount;
  for (std::size_t i = 0; headerOk && i < kFieldCount; ++i)
    headerOk = UpperAscii(TrimLeft(TrimRight(rows.front().fields[i]))) == UpperAscii(header[i]);
  if (!headerOk) {
    fail(rows.empty() ? 1 : rows.front().line,
         "the first line must name the columns: Name,Phone,WakeTime,"
         "Address,City,State,Zip");
    return {};
  }
  std::vector<Row> good;
  std::map<std::string, int> seen;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    if (!row.error.empty()) {
      fail(row.line, row.error);
      continue;
    }
    if (row.fields.size() != kFieldCount) {
      fail(row.line, std::to_string(kFieldCount) + " fields expected, found " + std::to_string(row.fields.size()));
      continue;
    }
    Row out{row.line, {}};
    std::string problem;
    for (std::size_t i = 0; i < kFieldCount && problem.empty(); ++i) {
      std::string bytes;
      problem = FieldProblem(kFields[i], row.fields[i], bytes);
      bytes.resize(kFields[i].width, ' ');
      std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&out.record) + kFields[i].offset);
    }
    if (problem.empty() && CallRunSkips(out.record))
      problem = "the telephone number \"deleted\" marks a deleted order";
    if (problem.empty()) problem = OrderProblem(out.record);
    auto [at, added] = seen.emplace(RecordBytes(out.record), row.line);
    if (problem.empty() && !added) problem = "the same order as line " + std::to_string(at->second);
    if (!problem.empty()) {
      fail(row.line, problem);
      continue;
    }
    good.push_back(out);
  }
  return good;
}

int TimeRank(const Order& order) {
  std::optional<int> minute = MinuteOfDay(Bytes(order.record, kFields[kWakeTime]));
  return minute ? *minute : 24 * 60;
}

}  // namespace

std::vector<std::string> FieldNames() {
  std::vector<std::string> names;
  for (const Field& field : kFields) names.push_back(field.name);
  return names;
}

std::vector<std::string> FieldTexts(const WakeupRecord& record) {
  std::vector<std::string> texts;
  for (const Field& field : kFields) texts.push_back(Cp437ToUtf8(TrimRight(Bytes(record, field))));
  return texts;
}

std::vector<Order> ReadLiveOrders() {
  // A view makes no record file: none yet is no orders.
  std::vector<Order> orders;
  ForEachOrder([&orders](const Order& order) {
    if (!CallRunSkips(order.record)) orders.push_back(order);
    return true;
  });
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
  std::stable_sort(orders.begin(), orders.end(), [](const Order& a, const Order& b) {
    int ra = TimeRank(a), rb = TimeRank(b);
    if (ra != rb) return ra < rb;
    if (ra < 24 * 60) return false;
    return Bytes(a.record, kFields[kWakeTime]) < Bytes(b.record, kFields[kWakeTime]);
  });
}

std::vector<Order> DueBetween(const std::vector<Order>& orders, int from, int to) {
  auto sinceFrom = [from](int minute) { return (minute - from + 24 * 60) % (24 * 60); };
  std::vector<Order> due;
  for (const Order& order : orders) {
    int minute = TimeRank(order);
    if (minute < 24 * 60 && sinceFrom(minute) <= sinceFrom(to)) due.push_back(order);
  }
  std::stable_sort(due.begin(), due.end(), [&](const Order& a, const Order& b) {
    return sinceFrom(TimeRank(a)) < sinceFrom(TimeRank(b));
  });
  return due;
}

std::vector<Problem> CheckOrders(const std::vector<Order>& orders) {
  std::vector<Problem> problems;
  std::map<std::string, int> seen;
  for (const Order& order : orders) {
    std::string problem = OrderProblem(order.record);
    if (!problem.empty()) problems.push_back({order.number, problem});
    auto [at, added] = seen.emplace(RecordBytes(order.record), order.number);
    if (!added) problems.push_back({order.number, "the same order as record " + std::to_string(at->second)});
  }
  return problems;
}

ImportOutcome ImportCsv(std::string_view csv, const std::string& fileName) {
  ImportOutcome outcome;
  std::vector<Row> rows = ReadRows(csv, fileName, outcome.errors);
  if (!outcome.errors.empty()) return outcome;
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  {
    RecordWriteLock lock(kRecordFileNumber);
    std::vector<Order> stored = ReadOpenRecordFile();
    std::map<std::string, int> storedNumbers;
    for (const Order& order : stored) storedNumbers.emplace(RecordBytes(order.record), order.number);
    for (const Row& row : rows) {
      auto found = storedNumbers.find(RecordBytes(row.record));
      if (found != storedNumbers.end())
        outcome.errors.push_back(fileName + ":" + std::to_string(row.line) + ": the same order as record " +
                                 std::to_string(found->second));
    }
    int count = CountRecords(kRecordFileNumber);
    if (count + static_cast<int>(rows.size()) > kMaxRecords)
      outcome.errors.push_back(fileName + ": " + std::to_string(rows.size()) +
                               " orders do not fit: " + kRecordFileName + " holds " + std::to_string(count) +
                               " records, at most " + std::to_string(kMaxRecords));
    if (outcome.errors.empty()) {
      for (const Row& row : rows) {
        G.Record = row.record;
        WriteRecord(kRecordFileNumber, ++count);
      }
      SyncFile(kRecordFileNumber);
      outcome.added = static_cast<int>(rows.size());
    }
  }
  CloseAllFiles();
  return outcome;
}

}  // namespace wkup::desk
