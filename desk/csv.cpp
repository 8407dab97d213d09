#include "desk/csv.h"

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
std::string Restored(std::string field) {
  if (field.size() > 1 && field[0] == kInert &&
      (field[1] == kInert || FormulaLike(std::string_view(field).substr(1))))
    field.erase(0, 1);
  return field;
}

// Reads one row from at; at is left after its line end.
CsvRow ReadRow(std::string_view text, std::size_t& at, int& line) {
  CsvRow row;
  row.line = line;
  std::string field;
  bool quoted = false;     // inside quotes
  bool wasQuoted = false;  // the field began with a quote
  while (at < text.size()) {
    char c = text[at++];
    if (quoted) {
      if (c == '"' && at < text.size() && text[at] == '"') {
        field += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line;
        field += c;
      }
    } else if (c == '"' && field.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ',') {
      row.fields.push_back(Restored(std::move(field)));
      field.clear();
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && at < text.size() && text[at] == '\n')) {
      if (c == '\r') ++at;
      break;
    } else if (wasQuoted) {
      if (row.error.empty()) row.error = "text after a closing quote";
    } else {
      field += c;
    }
  }
  ++line;
  if (quoted) row.error = "a quote that is never closed";
  row.fields.push_back(Restored(std::move(field)));
  return row;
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

std::vector<CsvRow> ParseCsv(std::string_view text) {
  // Spreadsheets may begin the file with a byte order mark.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  std::vector<CsvRow> rows;
  std::size_t at = 0;
  int line = 1;
  while (at < text.size()) {
    if (text[at] == '\n' || text.substr(at, 2) == "\r\n") {
      at += text[at] == '\n' ? 1 : 2;
      ++line;
      continue;
    }
    rows.push_back(ReadRow(text, at, line));
  }
  return rows;
}

}  // namespace wkup::desk
