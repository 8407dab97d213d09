#include "desk/views.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/cp437.h"
#include "base/failure.h"
#include "base/json.h"
#include "desk/csv.h"

namespace wkup::desk {

namespace {

// The table's columns: the record number, the fields in this order, the
// last call.
constexpr std::array<std::size_t, kFieldCount> kTableFields = {2, 0, 1, 3, 4, 5, 6};  // WakeTime, Name, Phone
constexpr std::size_t kColumns = kFieldCount + 2;
constexpr std::array<const char*, kColumns> kHeadings = {"No.",  "Time", "Name", "Phone",    "Address",
                                                         "City", "St",   "Zip",  "Last call"};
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

void Table(const std::vector<Order>& orders, const CallHistory& calls, Output& output) {
  std::array<std::size_t, kColumns> widths{};
  for (std::size_t i = 0; i < kColumns; ++i) widths[i] = TextWidth(kHeadings[i]);
  std::size_t lineBytes = 0;
  for (const Order& order : orders) {
    widths[0] = std::max(widths[0], Digits(order.number));
    for (std::size_t i = 0; i < kFieldCount; ++i)
      widths[i + 1] = std::max(widths[i + 1], FieldBytes(order.record, kTableFields[i]).size());
  }
  // Every call the history holds is of one of the orders.
  widths[kColumns - 1] = std::max({widths[kColumns - 1], std::strlen(kNoCall), calls.Widest()});
  for (std::size_t width : widths) lineBytes += width + 2;
  // Characters above 127 take two or three bytes: room for a few.
  output.Reserve((orders.size() + 1) * (lineBytes + 16));
  std::string& out = output.Text();
  for (std::size_t i = 0; i < kColumns; ++i) {
    out += kHeadings[i];
    Pad(out, widths[i] - TextWidth(kHeadings[i]) + 2);
  }
  EndLine(out);
  for (std::size_t r = 0; r < orders.size(); ++r) {
    const Order& order = orders[r];
    Pad(out, widths[0] - Digits(order.number));  // numbers to the right
    out += std::to_string(order.number);
    Pad(out, 2);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      std::string_view bytes = FieldBytes(order.record, kTableFields[i]);
      AppendText(out, bytes);
      Pad(out, widths[i + 1] - bytes.size() + 2);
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

void Json(const std::vector<Order>& orders, const CallHistory& calls, Output& output) {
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

// Appends the order's seven fields as cells, the first without a separator.
void AppendFieldCells(std::string& out, std::string& text, const Order& order) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) out += ',';
    text.clear();
    AppendText(text, FieldBytes(order.record, i));
    AppendCsvCell(out, text);
  }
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

void ShowOrders(const std::vector<Order>& orders, const CallHistory& calls, Format format, Output& output) {
  switch (format) {
    case Format::Table: return Table(orders, calls, output);
    case Format::Json: return Json(orders, calls, output);
    case Format::Csv: break;
  }
  std::vector<std::string> header = {"Record"};
  for (const std::string& name : FieldNames()) header.push_back(name);
  header.push_back("LastCallAt");
  header.push_back("LastCall");
  Csv(header, orders, output, [&calls](std::string& out, std::string& text, const Order& order) {
    out += std::to_string(order.number);
    out += ',';
    AppendFieldCells(out, text, order);
    std::optional<LastCall> call = calls.Of(order.record);
    out += ',';
    if (call) AppendCsvCell(out, call->at);
    out += ',';
    if (call) AppendCsvCell(out, call->outcome);
    return true;
  });
}

std::string ShowOrders(const std::vector<Order>& orders, const CallHistory& calls, Format format) {
  Output output;
  ShowOrders(orders, calls, format, output);
  return std::move(output.Text());
}

void ExportCsv(const std::vector<Order>& orders, Output& output) {
  Csv(FieldNames(), orders, output, [](std::string& out, std::string& text, const Order& order) {
    if (order.Incomplete()) return false;
    AppendFieldCells(out, text, order);
    return true;
  });
}

std::string ExportCsv(const std::vector<Order>& orders) {
  Output output;
  ExportCsv(orders, output);
  return std::move(output.Text());
}

}  // namespace wkup::desk
