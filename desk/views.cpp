#include "desk/views.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/cp437.h"
#include "base/failure.h"
#include "base/json.h"
#include "desk/csv.h"
#include "desk/order_days.h"

namespace wkup::desk {

namespace {

// The table's columns: the record number, the fields in this order (with
// the days after the time and the language after the telephone, when any
// order has them), the last call.
constexpr int kDaysColumn = -1, kLanguageColumn = -2;
struct Column {
  const char* heading;
  int field;  // in the order of FieldNames, or one of the plan's columns
};
constexpr Column kAllColumns[] = {{"Time", 2},    {"Days", kDaysColumn}, {"Name", 0}, {"Phone", 1},
                                  {"Lang", kLanguageColumn}, {"Address", 3}, {"City", 4}, {"St", 5}, {"Zip", 6}};
constexpr const char* kNoCall = "-";

// Appends bytes of code page 437 as UTF-8: one character, one column each.
void AppendText(std::string& out, std::string_view cp437) {
  for (char c : cp437) {
    auto code = static_cast<uint8_t>(c);
    if (code >= 32 && code < 127) {
      out += c;
    } else {
      AppendUtf8(out, Cp437ToUnicode(code));
    }
  }
}

std::size_t Digits(int number) { return std::to_string(number).size(); }

void AppendLastCall(std::string& out, const std::optional<LastCall>& call) {
  if (!call) {
    out += kNoCall;
    return;
  }
  out += call->at;
  out += ' ';
  out += call->outcome;
}

void Pad(std::string& out, std::size_t count) { out.append(count, ' '); }

// Ends a line of the table: no blanks before its end.
void EndLine(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += '\n';
}

// A cell of the table: code page 437 bytes, one column each.
std::string_view Cell(const Order& order, const OrderPlans& plans, const Column& column, std::string& scratch) {
  if (column.field >= 0) return FieldBytes(order.record, static_cast<std::size_t>(column.field));
  const OrderPlan& plan = plans.Of(order.number);
  scratch = column.field == kDaysColumn ? DaysCell(plan) : plan.language;
  return scratch;
}

void Table(const std::vector<Order>& orders, const OrderPlans& plans, const CallHistory& calls, Output& output) {
  std::vector<Column> columns;
  bool planned = false, languages = false;
  for (const auto& [number, plan] : plans.byRecord) {
    planned = planned || plan.days != OrderDays::Daily;
    languages = languages || !plan.language.empty();
  }
  for (const Column& column : kAllColumns)
    if ((column.field != kDaysColumn || planned) && (column.field != kLanguageColumn || languages))
      columns.push_back(column);
  std::size_t numberWidth = TextWidth("No."), callWidth = std::max({TextWidth("Last call"), std::strlen(kNoCall),
                                                                     calls.Widest()});
  std::vector<std::size_t> widths;
  for (const Column& column : columns) widths.push_back(TextWidth(column.heading));
  std::string scratch;
  for (const Order& order : orders) {
    numberWidth = std::max(numberWidth, Digits(order.number));
    for (std::size_t i = 0; i < columns.size(); ++i)
      widths[i] = std::max(widths[i], Cell(order, plans, columns[i], scratch).size());
  }
  std::size_t lineBytes = numberWidth + callWidth + 4;
  for (std::size_t width : widths) lineBytes += width + 2;
  // Characters above 127 take two or three bytes: room for a few.
  output.Reserve((orders.size() + 1) * (lineBytes + 16));
  std::string& out = output.Text();
  out += "No.";
  Pad(out, numberWidth - TextWidth("No.") + 2);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += columns[i].heading;
    Pad(out, widths[i] - TextWidth(columns[i].heading) + 2);
  }
  out += "Last call";
  EndLine(out);
  for (const Order& order : orders) {
    Pad(out, numberWidth - Digits(order.number));  // numbers to the right
    out += std::to_string(order.number);
    Pad(out, 2);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string_view bytes = Cell(order, plans, columns[i], scratch);
      AppendText(out, bytes);
      Pad(out, widths[i] - bytes.size() + 2);
    }
    AppendLastCall(out, calls.Of(order.record));
    EndLine(out);
    output.LineDone();
  }
}

// "WakeTime" as "wake_time".
std::string JsonName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z' && !out.empty()) out += '_';
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

void Json(const std::vector<Order>& orders, const OrderPlans& plans, const CallHistory& calls, Output& output) {
  std::vector<std::string> keys;
  for (const std::string& name : FieldNames()) keys.push_back(", " + JsonString(JsonName(name)) + ": ");
  output.Reserve(orders.size() * (kRecordSize + 200));
  std::string& out = output.Text();
  out += "[";
  std::string text;
  for (const Order& order : orders) {
    out += &order == &orders.front() ? "\n  {" : ",\n  {";
    out += "\"record\": ";
    out += std::to_string(order.number);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      text.clear();
      AppendText(text, FieldBytes(order.record, i));
      out += keys[i];
      out += JsonString(text);
    }
    const OrderPlan& plan = plans.Of(order.number);
    const std::vector<std::string> cells = PlanCells(plan);
    out += ", \"days\": ";
    out += JsonString(plan.days == OrderDays::Daily ? "daily" : plan.days == OrderDays::Once ? "once" : "stay");
    out += ", \"from\": ";
    out += cells[0].empty() ? "null" : JsonString(cells[0]);
    out += ", \"until\": ";
    out += cells[1].empty() ? "null" : JsonString(cells[1]);
    out += ", \"language\": ";
    out += cells[2].empty() ? "null" : JsonString(cells[2]);
    out += ", \"last_call\": ";
    std::optional<LastCall> call = calls.Of(order.record);
    if (!call) {
      out += "null";
    } else {
      out += "{\"at\": " + JsonString(call->at) + ", \"outcome\": " + JsonString(call->outcome) + "}";
    }
    if (order.Incomplete()) out += ", \"incomplete_bytes\": " + std::to_string(order.bytes);
    out += "}";
    output.LineDone();
  }
  out += orders.empty() ? "]\n" : "\n]\n";
}

// The header line, then a line of cells for each order that cells takes.
template <typename Cells>
void Csv(const std::vector<std::string>& header, const std::vector<Order>& orders, Output& output, Cells cells) {
  output.Reserve(orders.size() * (kRecordSize + 32));
  std::string& out = output.Text();
  out += CsvLine(header);
  std::string text;
  for (const Order& order : orders) {
    if (cells(out, text, order)) out += "\r\n";
    output.LineDone();
  }
}

// Appends the order's seven fields as cells, the first without a
// separator, then its From, Until and Language.
void AppendOrderCells(std::string& out, std::string& text, const Order& order, const OrderPlans& plans) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) out += ',';
    text.clear();
    AppendText(text, FieldBytes(order.record, i));
    AppendCsvCell(out, text);
  }
  for (const std::string& cell : PlanCells(plans.Of(order.number))) {
    out += ',';
    AppendCsvCell(out, cell);
  }
}

std::vector<std::string> CsvColumns() {
  std::vector<std::string> names = FieldNames();
  names.insert(names.end(), std::begin(kPlanColumns), std::end(kPlanColumns));
  return names;
}

}  // namespace

void Output::Reserve(std::size_t bytes) {
  text_.reserve(text_.size() + (stream_ != nullptr ? std::min(bytes, kPiece + 4096) : bytes));
}

void Output::Write() {
  if (std::fwrite(text_.data(), 1, text_.size(), stream_) != text_.size() || std::fflush(stream_) != 0)
    FailErrno("cannot write the output");
  text_.clear();
}

void Output::Finish() {
  if (stream_ != nullptr) Write();
}

void ShowOrders(const std::vector<Order>& orders, const CallHistory& calls, Format format, Output& output,
                const OrderPlans& plans) {
  switch (format) {
    case Format::Table: return Table(orders, plans, calls, output);
    case Format::Json: return Json(orders, plans, calls, output);
    case Format::Csv: break;
  }
  std::vector<std::string> header = {"Record"};
  for (const std::string& name : CsvColumns()) header.push_back(name);
  header.push_back("LastCallAt");
  header.push_back("LastCall");
  Csv(header, orders, output, [&calls, &plans](std::string& out, std::string& text, const Order& order) {
    out += std::to_string(order.number);
    out += ',';
    AppendOrderCells(out, text, order, plans);
    std::optional<LastCall> call = calls.Of(order.record);
    out += ',';
    if (call) AppendCsvCell(out, call->at);
    out += ',';
    if (call) AppendCsvCell(out, call->outcome);
    return true;
  });
}

std::string ShowOrders(const std::vector<Order>& orders, const CallHistory& calls, Format format,
                       const OrderPlans& plans) {
  Output output;
  ShowOrders(orders, calls, format, output, plans);
  return std::move(output.Text());
}

void ExportCsv(const std::vector<Order>& orders, Output& output, const OrderPlans& plans) {
  Csv(CsvColumns(), orders, output, [&plans](std::string& out, std::string& text, const Order& order) {
    if (order.Incomplete()) return false;
    AppendOrderCells(out, text, order, plans);
    return true;
  });
}

std::string ExportCsv(const std::vector<Order>& orders, const OrderPlans& plans) {
  Output output;
  ExportCsv(orders, output, plans);
  return std::move(output.Text());
}

}  // namespace wkup::desk
