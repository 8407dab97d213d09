#include "desk/views.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "desk/csv.h"

namespace wkup::desk {

namespace {

// Characters, not bytes, of UTF-8 text: every glyph is one column wide.
std::size_t Width(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string JsonName(std::string name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z' && !out.empty()) out += '_';
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

const LastCall* LastCallOf(const Order& order, const std::map<std::string, LastCall>& calls) {
  auto found = calls.find(LoggedNumber(PhoneText(order.record)));
  return found == calls.end() ? nullptr : &found->second;
}

// Rows of cells: the header first.
std::vector<std::vector<std::string>> Cells(const std::vector<Order>& orders,
                                            const std::map<std::string, LastCall>& calls) {
  std::vector<std::string> header = {"Record"};
  for (const std::string& name : FieldNames()) header.push_back(name);
  header.push_back("LastCallAt");
  header.push_back("LastCall");
  std::vector<std::vector<std::string>> rows = {header};
  for (const Order& order : orders) {
    std::vector<std::string> row = {std::to_string(order.number)};
    for (std::string& text : FieldTexts(order.record)) row.push_back(std::move(text));
    const LastCall* call = LastCallOf(order, calls);
    row.push_back(call != nullptr ? call->at : "");
    row.push_back(call != nullptr ? call->outcome : "");
    rows.push_back(row);
  }
  return rows;
}

std::string Table(std::vector<std::vector<std::string>> rows) {
  // The table's headings, in the order of the cells; the last call's two
  // cells are shown as one column.
  rows.front() = {"No.", "Time", "Name", "Phone", "Address", "City", "St", "Zip", "Last call"};
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string>& row = rows[r];
    std::string last = row[8].empty() ? "-" : row[8] + " " + row[9];
    row = {row[0], row[3], row[1], row[2], row[4], row[5], row[6], row[7], last};
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::size_t pad = widths[i] - Width(row[i]);
      if (i == 0) line += std::string(pad, ' ');  // numbers to the right
      line += row[i];
      if (i != 0) line += std::string(pad, ' ');
      line += "  ";
    }
    out += TrimRight(line) + "\n";
  }
  return out;
}

std::string Json(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "[";
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    out += r == 1 ? "\n  {" : ",\n  {";
    out += "\"record\": " + row[0];
    for (std::size_t i = 1; i <= kFieldCount; ++i)
      out += ", " + JsonString(JsonName(rows[0][i])) + ": " + JsonString(row[i]);
    out += ", \"last_call\": ";
    out +=
        row[8].empty() ? "null" : "{\"at\": " + JsonString(row[8]) + ", \"outcome\": " + JsonString(row[9]) + "}";
    out += "}";
  }
  return out + (rows.size() > 1 ? "\n]\n" : "]\n");
}

}  // namespace

std::string ShowOrders(const std::vector<Order>& orders, const std::map<std::string, LastCall>& calls,
                       Format format) {
  std::vector<std::vector<std::string>> rows = Cells(orders, calls);
  switch (format) {
    case Format::Table: return Table(rows);
    case Format::Json: return Json(rows);
    case Format::Csv: break;
  }
  std::string out;
  for (const auto& row : rows) out += CsvLine(row);
  return out;
}

std::string ExportCsv(const std::vector<Order>& orders) {
  std::string out = CsvLine(FieldNames());
  for (const Order& order : orders) out += CsvLine(FieldTexts(order.record));
  return out;
}

}  // namespace wkup::desk
