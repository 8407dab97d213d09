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
#include <memory>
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

// A row as ForEachCsvRow gives it: its fields are views into the text, or
// into the reader's own strings for quoted ones, valid until the next row.
struct CsvCells {
  int line = 0;
  std::vector<std::string_view> fields;
  std::string error;
};
// The same rows, one after another, in one row object that each call
// overwrites.
void ForEachCsvRow(std::string_view text, const std::function<void(const CsvCells&)>& take);

// The rows of text that comes in parts (a file read in blocks), as
// ForEachCsvRow gives them: each part added in turn, then the last one.
class CsvFeed {
 public:
  explicit CsvFeed(std::function<void(const CsvCells&)> take);
  ~CsvFeed();
  CsvFeed(const CsvFeed&) = delete;
  CsvFeed& operator=(const CsvFeed&) = delete;
  void Add(std::string_view part);
  void Finish(std::string_view last = {});

 private:
  std::string_view Rows(std::string_view text, bool final);
  std::function<void(const CsvCells&)> take_;
  std::unique_ptr<class RowReader> reader_;
  CsvCells row_;
  std::string pending_;  // the beginning of a row that goes on in the next part
  bool begun_ = false;   // a byte order mark looked for
};

}  // namespace wkup::desk
