// Where the 80x25 model goes on a terminal of a given size: all 25 rows on
// one of 25 rows or more; on one of 24 rows, row 24 (the last row of the
// text window, which no screen writes on) is left out and row 25 (the
// pictures' key line) takes its place. Smaller terminals get the notice.
#pragma once

#include <string>
#include <vector>

namespace wkup {

constexpr int kLeastRows = 24;
constexpr int kLeastColumns = 80;
// The model row that a terminal of kLeastRows rows leaves out.
constexpr int kDroppedRow = 24;

class TerminalLayout {
 public:
  TerminalLayout(int lines, int columns);
  // Whether the model fits; otherwise only the notice shows.
  bool Fits() const { return fits_; }
  // Model rows shown: 25, or 24 without kDroppedRow.
  int ShownRows() const { return shownRows_; }
  // The terminal row (1-based) that shows a model row, or 0 for the one
  // left out.
  int TerminalRowOf(int modelRow) const;
  // The terminal row of the cursor on a model row: the left-out row puts it
  // on the row that takes its place.
  int CursorRowOf(int modelRow) const;

 private:
  bool fits_;
  int shownRows_;
};

// The notice of a terminal too small, word-wrapped into lines of at most
// width characters (cut where a word is longer).
std::vector<std::string> TooSmallNotice(int lines, int columns, int width);

// The keys that leave the notice: the program ends.
bool QuitsTheNotice(char key);

}  // namespace wkup
