#include "desk/orders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_set>

#include "base/civil_date.h"
#include "base/cp437.h"
#include "base/dial_string.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/small_file.h"
#include "base/text.h"
#include "desk/csv.h"
#include "desk/order_days.h"
#include "desk/seen_orders.h"
#include "records/live_orders.h"
#include "records/record_file.h"

namespace wkup::desk {

namespace {

std::string Quoted(std::string_view cp437) { return "\"" + Cp437ToUtf8(cp437) + "\""; }

}  // namespace

namespace {

// Whether every byte of text is printable ASCII (0x20 to 0x7e), eight at a
// time: no byte below 0x20, none above 0x7e.
bool PrintableAscii(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((((word - 0x20 * kOnes) & ~word) | ((word + kOnes) | word)) & kHighs) return false;
  }
  for (; at < text.size(); ++at)
    if (static_cast<unsigned char>(text[at]) < 0x20 || static_cast<unsigned char>(text[at]) > 0x7e) return false;
  return true;
}

// FieldProblem, with stored the code page 437 form: utf8 itself where it
// is printable ASCII, else bytes.
std::string FieldProblemOf(const RecordField& field, std::string_view utf8, std::string& bytes,
                           std::string_view& stored) {
  stored = utf8;  // printable ASCII: the same bytes in code page 437
  if (!PrintableAscii(utf8)) {
    for (char c : utf8)
      if (static_cast<unsigned char>(c) < 32 || c == 127)
        return std::string(field.name) + " holds a control character";
    if (std::optional<std::string> cp437 = Utf8ToCp437Exactly(utf8)) {
      bytes = std::move(*cp437);
      stored = bytes;
    } else {
      return std::string(field.name) + " holds a character that code page 437 lacks, or is not UTF-8";
    }
  }
  if (stored.size() > field.width)
    return std::string(field.name) + " is " + std::to_string(stored.size()) + " characters long, at most " +
           std::to_string(field.width);
  return "";
}

}  // namespace

std::string FieldProblem(const RecordField& field, std::string_view utf8, std::string& bytes) {
  std::string_view stored;
  std::string problem = FieldProblemOf(field, utf8, bytes, stored);
  if (problem.empty() && stored.data() != bytes.data()) bytes = stored;
  return problem;
}

namespace {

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
    "the first line must name the columns: Name,Phone,WakeTime,Address,City,State,Zip, and may go on with "
    "From,Until,Language";

const OrderPlan kDaily;

struct Rows {
  std::vector<WakeupRecord> records;
  std::map<std::size_t, OrderPlan> plans;  // by index into records; the others daily
  std::vector<int> lines;
};

const OrderPlan& PlanOfRow(const Rows& rows, std::size_t i) {
  auto found = rows.plans.find(i);
  return found == rows.plans.end() ? kDaily : found->second;
}

// The columns the header names: the seven fields, and the plan's three
// after them; 0 for a line that is no header.
std::size_t HeaderColumns(const CsvCells& row) {
  if (row.fields.size() != kFieldCount && row.fields.size() != kFieldCount + kPlanColumnCount) return 0;
  for (std::size_t i = 0; i < row.fields.size(); ++i) {
    const char* name = i < kFieldCount ? kRecordFields[i].name : kPlanColumns[i - kFieldCount];
    if (UpperAscii(Trim(row.fields[i])) != UpperAscii(name)) return 0;
  }
  return row.fields.size();
}

// The reason the row cannot be stored as an order, or ""; record and plan
// are filled.
std::string RowProblem(const CsvCells& row, std::size_t columns, std::time_t now, WakeupRecord& record,
                       OrderPlan& plan, std::string& bytes) {
  if (!row.error.empty()) return row.error;
  if (row.fields.size() != columns)
    return std::to_string(columns) + " fields expected, found " + std::to_string(row.fields.size());
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    std::string_view stored;
    std::string problem = FieldProblemOf(kRecordFields[i], row.fields[i], bytes, stored);
    if (!problem.empty()) return problem;
    kRecordFields[i].Store(record, stored);
  }
  if (CallRunSkips(record)) return "the telephone number \"deleted\" marks a deleted order";
  std::string problem = OrderProblem(record);
  if (!problem.empty() || columns == kFieldCount) return problem;
  plan = PlanOfCells(row.fields[kFieldCount], row.fields[kFieldCount + 1], row.fields[kFieldCount + 2], problem);
  if (!problem.empty()) return problem;
  return PlanProblem(plan, kWakeTimeField.Of(record), now);
}

// The rows that feed gives to the function it is called with, one after
// another, into records; every bad row adds an error. size is about the
// text's length: every row takes six bytes at least.
using CsvSource = std::function<void(const std::function<void(const CsvCells&)>&)>;
Rows ReadRows(const CsvSource& feed, std::size_t size, const std::string& fileName, std::time_t now,
              std::vector<std::string>& errors) {
  auto fail = [&](int line, const std::string& reason) {
    errors.push_back(fileName + ":" + std::to_string(line) + ": " + reason);
  };
  Rows good;
  // Room for the rows, so that seen's pointers into them stay valid; more
  // (a file that grew meanwhile) move them, and seen is made again.
  const std::size_t most = std::min<std::size_t>(size / 6 + 2, kMaxRecords);
  good.records.reserve(most);
  good.lines.reserve(most);
  SeenOrders seen(most);
  bool first = true;
  std::size_t columns = 0;
  std::string bytes;
  feed([&](const CsvCells& row) {
    if (first) {
      first = false;
      columns = HeaderColumns(row);
      if (columns == 0) fail(row.line, kHeaderProblem);
      return;
    }
    if (columns == 0) return;
    WakeupRecord record{};
    OrderPlan plan;
    std::string problem = RowProblem(row, columns, now, record, plan, bytes);
    if (!problem.empty()) return fail(row.line, problem);
    const std::size_t index = good.records.size();
    if (index == good.records.capacity()) {
      good.records.reserve(2 * index);
      seen = SeenOrders(2 * index);
      for (std::size_t i = 0; i < index; ++i) seen.Add(good.records[i], PlanOfRow(good, i), good.lines[i]);
    }
    good.records.push_back(record);
    const OrderPlan* kept = &kDaily;
    if (!plan.IsDefault()) kept = &good.plans.emplace(index, std::move(plan)).first->second;
    if (int earlier = seen.Add(good.records.back(), *kept, row.line)) {
      good.records.pop_back();
      good.plans.erase(index);
      return fail(row.line, "the same order as line " + std::to_string(earlier));
    }
    good.lines.push_back(row.line);
  });
  if (first) fail(1, kHeaderProblem);
  return good;
}

// Appends the rows in one step, unless one is a copy of a stored order or
// they do not fit; each reason adds an error.
void AppendRows(Rows rows, const std::string& fileName, ImportOutcome& outcome) {
  EditOrders([&](OrderEdit& orders) {
    if (!orders.Live().empty()) {
      SeenOrders stored(orders.Live().size());
      for (const LiveOrder& order : orders.Live()) stored.Add(order.record, order.plan, order.recordNumber);
      // The rows are no copies of one another (ReadRows).
      for (std::size_t i = 0; i < rows.records.size(); ++i)
        if (int number = stored.Find(rows.records[i], PlanOfRow(rows, i)))
          outcome.errors.push_back(fileName + ":" + std::to_string(rows.lines[i]) +
                                   ": the same order as record " + std::to_string(number));
    }
    const auto adding = static_cast<int32_t>(rows.records.size());
    const int32_t whole = orders.RecordCount();
    if (whole + adding > kMaxRecords)
      outcome.errors.push_back(fileName + ": " + std::to_string(adding) +
                               " orders do not fit: " + kRecordFileName + " holds " + std::to_string(whole) +
                               " records, at most " + std::to_string(kMaxRecords));
    if (!outcome.errors.empty()) return;
    orders.Append(std::move(rows.records), std::move(rows.plans));
    outcome.added = adding;
  });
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

// The day of a minute of a window that begins at from on start: the next
// day for a minute after midnight in a window across it.
CivilDate DayOfMinute(int minute, int from, CivilDate start) {
  return minute >= from ? start : AddDays(start, 1);
}

// What the call run does with an incomplete last record: it reads it
// (completed with zero bytes) only after its last whole record when that
// was deleted or called, and only when some whole record has the time.
struct CallRunTail {
  std::optional<Order> lastWhole;
  std::optional<Order> incomplete;
  std::unordered_set<std::string> times;  // of the whole records, as stored

  void See(const Order& order) {
    if (order.Incomplete()) {
      incomplete = order;
      return;
    }
    lastWhole = order;
    times.insert(std::string(kWakeTimeField.Of(order.record)));
  }
  bool Called(const OrderPlans& plans, int from, CivilDate start) const {
    if (!incomplete || !lastWhole || lastWhole->number >= kMaxRecords) return false;
    WakeupRecord read = incomplete->record;  // as ReadRecord completes it
    std::memset(reinterpret_cast<char*>(&read) + incomplete->bytes, 0, kRecordSize - incomplete->bytes);
    const std::string time(kWakeTimeField.Of(read));
    std::optional<int> minute = MinuteOfDay(time);
    if (!minute || CallRunSkips(read) || times.count(time) == 0) return false;
    const WakeupRecord& last = lastWhole->record;
    return CallRunSkips(last) ||
           (kWakeTimeField.Of(last) == time &&
            plans.Of(lastWhole->number).RingsOn(DayOfMinute(*minute, from, start)));
  }
};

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

std::vector<Order> ReadLiveOrders(OrderPlans* plans) {
  // A view makes no record file: none yet is no orders. An incomplete last
  // record is shown whatever it holds.
  std::vector<Order> orders;
  OrderPlans read = ForEachPlannedOrder(
      [&orders](const Order& order, const OrderPlan&) {
        if (order.Incomplete() || !CallRunSkips(order.record)) orders.push_back(order);
        return true;
      },
      IncompleteRecord::Visit);
  if (plans != nullptr) *plans = std::move(read);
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

std::vector<Order> DueBetween(const std::vector<Order>& orders, int from, int to, const OrderPlans& plans,
                              CivilDate start) {
  auto sinceFrom = [from](int minute) { return (minute - from + 24 * 60) % (24 * 60); };
  std::vector<Order> due;
  for (const Order& order : orders) {
    int minute = TimeRank(order);
    if (minute >= 24 * 60 || sinceFrom(minute) > sinceFrom(to)) continue;
    if (order.Incomplete() || plans.Of(order.number).RingsOn(DayOfMinute(minute, from, start)))
      due.push_back(order);
  }
  SortByKey<int>(due, [&](const Order& order) { return sinceFrom(TimeRank(order)); });
  return due;
}

CivilDate DueWindowStart(int from, int to, std::time_t now) {
  const CivilDate today = LocalDate(now);
  const int minute = static_cast<int>((now - LocalMoment(today, 0, 0)) / 60);
  if (from > to) return minute <= to ? AddDays(today, -1) : today;
  return minute > to ? AddDays(today, 1) : today;
}

std::vector<Order> ReadDueOrders(int from, int to, CivilDate start, OrderPlans* plans) {
  CallRunTail tail;
  std::vector<Order> live;
  OrderPlans read = ForEachPlannedOrder(
      [&](const Order& order, const OrderPlan&) {
        tail.See(order);
        if (!order.Incomplete() && !CallRunSkips(order.record)) live.push_back(order);
        return true;
      },
      IncompleteRecord::Visit);
  if (tail.Called(read, from, start)) live.push_back(*tail.incomplete);
  std::vector<Order> due = DueBetween(live, from, to, read, start);
  if (plans != nullptr) *plans = std::move(read);
  return due;
}

std::string IncompleteReason(const Order& order) {
  return "incomplete, only " + std::to_string(order.bytes) + " of its " + std::to_string(kRecordSize) +
         " bytes are in " + kRecordFileName + " (a write cut short); the next order added is written over it";
}

std::vector<Problem> CheckOrders(const std::vector<Order>& orders, const OrderPlans& plans, std::time_t now) {
  std::vector<Problem> problems;
  SeenOrders seen(orders.size());
  for (const Order& order : orders) {
    if (order.Incomplete()) {
      problems.push_back({order.number, IncompleteReason(order)});
      continue;
    }
    const OrderPlan& plan = plans.Of(order.number);
    std::string problem = OrderProblem(order.record);
    if (problem.empty() && now != 0) {
      OrderPlan checked = plan;
      problem = PlanProblem(checked, kWakeTimeField.Of(order.record), now);
      if (!problem.empty()) problem += ": it is never called again (the next call run marks it deleted)";
    }
    if (!problem.empty()) problems.push_back({order.number, problem});
    if (int earlier = seen.Add(order.record, plan, order.number))
      problems.push_back({order.number, "the same order as record " + std::to_string(earlier)});
  }
  return problems;
}

namespace {

ImportOutcome Import(const CsvSource& feed, std::size_t size, const std::string& fileName, std::time_t now) {
  ImportOutcome outcome;
  Rows rows = ReadRows(feed, size, fileName, now, outcome.errors);
  if (!outcome.errors.empty()) return outcome;
  AppendRows(std::move(rows), fileName, outcome);
  return outcome;
}

}  // namespace

ImportOutcome ImportCsv(std::string_view csv, const std::string& fileName, std::time_t now) {
  return Import([csv](const auto& take) { ForEachCsvRow(csv, take); }, csv.size(), fileName, now);
}

ImportOutcome ImportCsvFile(const std::filesystem::path& path, const std::string& fileName, std::time_t now) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  auto feed = [&path](const std::function<void(const CsvCells&)>& take) {
    CsvFeed rows(take);
    ReadNamedFileInBlocks(path, kLogFileBound, [&rows](std::string_view block) { rows.Add(block); });
    rows.Finish();
  };
  return Import(feed, error ? 0 : static_cast<std::size_t>(size), fileName, now);
}

}  // namespace wkup::desk
