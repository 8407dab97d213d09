#include "desk/csv.h"

namespace wkup::desk {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool NeedsQuotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos ||
         (!field.empty() && (field.front() == ' ' || field.back() == ' ')) ||
         field.substr(0, kByteOrderMark.size()) == kByteOrderMark;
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
      row.fields.push_back(field);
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
  row.fields.push_back(field);
  return row;
}

}  // namespace

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    if (!NeedsQuotes(fields[i])) {
      line += fields[i];
      continue;
    }
    line += '"';
    for (char c : fields[i]) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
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
