// Comma-separated values as spreadsheets write them: fields holding a
// comma, a semicolon, a tab, a quote, a line break or a blank at either end
// are quoted, quotes doubled; lines end in CR LF on output and in LF or CR LF
// on input.
//
// A cell that a spreadsheet would take for a formula is written inert, with
// a leading apostrophe, and read back without it (see FormulaLike). So that
// this can be undone, a cell that itself begins with an apostrophe is
// written with one more, and reading takes an apostrophe away only where
// the writer put one: CsvLine and ParseCsv give back every cell as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wkup::desk {

// Whether a spreadsheet would read the cell as a formula: its first
// character, after any blanks, is = + - @ (also in their full-width forms),
// a tab, a carriage return or a zero byte.
bool FormulaLike(std::string_view cell);

// Appends one cell as CsvLine writes it, without a separator.
void AppendCsvCell(std::string& out, std::string_view cell);
std::string CsvLine(const std::vector<std::string>& fields);

struct CsvRow {
  int line = 0;  // where the row begins, from 1
  std::vector<std::string> fields;
  std::string error;  // why the row could not be read, when it could not
};

// Every row of the text; a row with a quoting error says so and the next
// row begins on the next line. Empty lines are skipped.
std::vector<CsvRow> ParseCsv(std::string_view text);
// The same rows, one after another, in one row object that each call
// overwrites.
void ForEachCsvRow(std::string_view text, const std::function<void(const CsvRow&)>& take);

}  // namespace wkup::desk
