// Comma-separated values as spreadsheets write them: fields holding a
// comma, a quote, a line break or a blank at either end are quoted, quotes
// doubled; lines end in CR LF on output and in LF or CR LF on input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wkup::desk {

std::string CsvLine(const std::vector<std::string>& fields);

struct CsvRow {
  int line = 0;  // where the row begins, from 1
  std::vector<std::string> fields;
  std::string error;  // why the row could not be read, when it could not
};

// Every row of the text; a row with a quoting error says so and the next
// row begins on the next line. Empty lines are skipped.
std::vector<CsvRow> ParseCsv(std::string_view text);

}  // namespace wkup::desk
