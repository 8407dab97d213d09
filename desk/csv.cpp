#include "desk/csv.h"

#include <algorithm>

namespace wkup::desk {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kInert = '\'';

// A semicolon or a tab is a separator to a spreadsheet set for them: quoted,
// neither can begin a new cell.
bool NeedsQuotes(std::string_view field) {
  return field.find_first_of(",;\t\"\r\n") != std::string_view::npos ||
         (!field.empty() && (field.front() == ' ' || field.back() == ' ')) ||
         field.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

// The cell as written before CsvLine made it inert.
void Restore(std::string& field) {
  if (field.size() > 1 && field[0] == kInert &&
      (field[1] == kInert || FormulaLike(std::string_view(field).substr(1))))
    field.erase(0, 1);
}

// Where a plain run of an unquoted field ends.
constexpr bool Special(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Reads one row from at into row, whose strings are used again; at is left
// after its line end. Runs of plain characters are taken whole.
void ReadRow(std::string_view text, std::size_t& at, int& line, CsvRow& row) {
  row.line = line;
  row.error.clear();
  std::size_t count = 0;
  auto next = [&row, &count]() -> std::string& {
    if (count == row.fields.size()) row.fields.emplace_back();
    std::string& field = row.fields[count++];
    field.clear();
    return field;
  };
  std::string* field = &next();
  bool quoted = false;     // inside quotes
  bool wasQuoted = false;  // the field began with a quote
  while (at < text.size()) {
    if (quoted) {
      std::size_t end = text.find('"', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view run = text.substr(at, end - at);
      line += static_cast<int>(std::count(run.begin(), run.end(), '\n'));
      *field += run;
      at = end;
      if (at == text.size()) break;
      ++at;  // the quote
      if (at < text.size() && text[at] == '"') {
        *field += '"';
        ++at;
      } else {
        quoted = false;
      }
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !Special(text[end])) ++end;
    if (end > at) {
      if (wasQuoted) {
        if (row.error.empty()) row.error = "text after a closing quote";
      } else {
        *field += text.substr(at, end - at);
      }
      at = end;
      continue;
    }
    char c = text[at++];
    if (c == '"' && field->empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ',') {
      Restore(*field);
      field = &next();
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && at < text.size() && text[at] == '\n')) {
      if (c == '\r') ++at;
      break;
    } else if (wasQuoted) {
      if (row.error.empty()) row.error = "text after a closing quote";
    } else {
      *field += c;
    }
  }
  ++line;
  if (quoted) row.error = "a quote that is never closed";
  Restore(*field);
  row.fields.resize(count);
}

}  // namespace

bool FormulaLike(std::string_view cell) {
  std::size_t at = cell.find_first_not_of(' ');
  if (at == std::string_view::npos) return false;
  cell.remove_prefix(at);
  constexpr std::string_view kTriggers("=+-@\t\r\0", 7);
  if (kTriggers.find(cell.front()) != std::string_view::npos) return true;
  // Full-width equals, plus, hyphen-minus and commercial at (U+FF1D, U+FF0B,
  // U+FF0D, U+FF20), which some spreadsheets take for the plain ones.
  for (std::string_view wide : {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"})
    if (cell.substr(0, wide.size()) == wide) return true;
  return false;
}

void AppendCsvCell(std::string& out, std::string_view cell) {
  const bool inert = FormulaLike(cell) || (!cell.empty() && cell.front() == kInert);
  if (!NeedsQuotes(cell)) {
    if (inert) out += kInert;
    out += cell;
    return;
  }
  out += '"';
  if (inert) out += kInert;
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    AppendCsvCell(line, fields[i]);
  }
  return line + "\r\n";
}

void ForEachCsvRow(std::string_view text, const std::function<void(const CsvRow&)>& take) {
  // Spreadsheets may begin the file with a byte order mark.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  CsvRow row;
  std::size_t at = 0;
  int line = 1;
  while (at < text.size()) {
    if (text[at] == '\n' || text.substr(at, 2) == "\r\n") {
      at += text[at] == '\n' ? 1 : 2;
      ++line;
      continue;
    }
    ReadRow(text, at, line, row);
    take(row);
  }
}

std::vector<CsvRow> ParseCsv(std::string_view text) {
  std::vector<CsvRow> rows;
  ForEachCsvRow(text, [&rows](const CsvRow& row) { rows.push_back(row); });
  return rows;
}

}  // namespace wkup::desk
