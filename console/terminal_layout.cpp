#include "console/terminal_layout.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"

namespace wkup {

TerminalLayout::TerminalLayout(int lines, int columns)
    : fits_(lines >= kLeastRows && columns >= kLeastColumns), shownRows_(lines >= kRows ? kRows : kLeastRows) {}

int TerminalLayout::TerminalRowOf(int modelRow) const {
  if (shownRows_ == kRows || modelRow < kDroppedRow) return modelRow;
  return modelRow == kDroppedRow ? 0 : modelRow - 1;
}

int TerminalLayout::CursorRowOf(int modelRow) const {
  int row = TerminalRowOf(modelRow);
  return row != 0 ? row : kDroppedRow;
}

std::vector<std::string> TooSmallNotice(int lines, int columns, int width) {
  std::string text = "wkup needs a terminal of at least " + std::to_string(kLeastColumns) + " columns and " +
                     std::to_string(kLeastRows) + " rows; this one has " + std::to_string(columns) +
                     " columns and " + std::to_string(lines) +
                     " rows. Make the window larger, or press Q to quit.";
  std::vector<std::string> out;
  if (width < 1) return out;
  std::string_view rest = text;
  auto w = static_cast<std::size_t>(width);
  while (!rest.empty()) {
    std::size_t cut = rest.size() <= w ? rest.size() : rest.rfind(' ', w);
    if (cut == std::string_view::npos || cut == 0) cut = std::min(w, rest.size());
    out.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  return out;
}

bool QuitsTheNotice(char key) { return key == 'q' || key == 'Q'; }

}  // namespace wkup
