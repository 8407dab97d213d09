// Ctrl+Z, fg and Q in a user's shell in each real terminal leave the
// shell's lines and their colours as they were; where there is no
// alternate screen (GNU screen's default) they leave no picture above the
// lines the shell writes after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pty/real_terminals.h"
#include "tests/pty/x_display.h"

namespace wkup::pty {
namespace {

bool SameCells(const Picture& a, const Picture& b, const Grid& g, const Cells& cells) {
  std::vector<Rgb> first, second;
  ForEachPixel(a, g, cells, [&](const Rgb& c) { first.push_back(c); });
  ForEachPixel(b, g, cells, [&](const Rgb& c) { second.push_back(c); });
  return first == second;
}

// The user's shell: two lines, a line typed, wkup, Ctrl+Z, a line typed, fg,
// Q, a line after. Each line has a colour of its own to be found by.
std::string SuspendScript(const std::string& data, const std::string& dir) {
  return "set -m\ncd '" + data + "' || exit 1\n" +
         "printf '\\033[41m FIRST LINE \\033[m\\n'\n"
         "printf '\\033[42m SECOND LINE \\033[m\\n'\n"
         "read line\n"
         "'" WKUP_BINARY
         "'\n"
         "echo \"stopped $?\" >>'" +
         dir + "/status'\n" +
         "printf '\\033[43m STOPPED \\033[m\\n'\n"
         "read line\n"
         "fg\n"
         "echo \"ended $?\" >>'" +
         dir + "/status'\n" +
         "printf '\\033[44m ENDED \\033[m\\n'\n"
         "read line\n";
}

// The row (1-based) of each of the shell's coloured lines, 0 where none.
std::vector<int> ColouredRows(const Picture& shot, const Grid& g) {
  using Test = bool (*)(const Rgb&);
  const Test colours[] = {
      [](const Rgb& c) { return c[0] > 120 && c[1] < 80 && c[2] < 80; },   // red
      [](const Rgb& c) { return c[1] > 120 && c[0] < 80 && c[2] < 80; },   // green
      [](const Rgb& c) { return c[0] > 120 && c[1] > 120 && c[2] < 80; },  // yellow
      [](const Rgb& c) { return c[2] > 120 && c[0] < 80 && c[1] < 80; },   // blue
  };
  std::vector<int> rows;
  for (Test colour : colours) {
    int found = 0;
    for (int row = 1; row <= g.rows && found == 0; ++row)
      if (Share(shot, g, {row, 1, 6}, colour) > 0.5) found = row;
    rows.push_back(found);
  }
  return rows;
}

TEST_P(RealTerminal, CtrlZThenFgThenQLeavesTheShellsLines) {
  tag_ = "suspend";
  Start(24, SuspendScript(data_.path, logs_.path));
  ASSERT_FALSE(window_.empty()) << "no window";
  const std::string status = logs_.path + "/status";
  Picture shell = WaitForScreen(
      "shell", [](const Picture& shot, const Grid& g) { return ColouredRows(shot, g)[1] != 0; }, kDrawTimeout);
  const Grid grid = CurrentGrid();
  ASSERT_EQ(ColouredRows(shell, grid), (std::vector<int>{1, 2, 0, 0}));
  Type({"Return"});
  Picture menu = WaitForScreen("menu", ShowsMenu, kProgressTimeout);
  ASSERT_TRUE(ShowsMenu(menu, CurrentGrid()));
  Type({"ctrl+z"});
  ASSERT_TRUE(WaitFor([&] { return FileBytes(status) == "stopped 148\n"; }, kDrawTimeout)) << FileBytes(status);
  Picture stopped = WaitForScreen(
      "stopped", [](const Picture& shot, const Grid& g) { return ColouredRows(shot, g)[2] != 0; }, kDrawTimeout);
  std::vector<int> rows = ColouredRows(stopped, CurrentGrid());
  const int stoppedRow = rows[2];
  if (kind_.noAltScreen) {
    // The picture is gone; the shell's lines ("Stopped" and STOPPED) stand
    // at the foot of a cleared screen.
    EXPECT_TRUE(BlackRows(stopped, grid, 1, stoppedRow - 2)) << "a picture left above row " << stoppedRow - 1;
  } else {
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[1], 2);
    EXPECT_GT(rows[2], rows[1]) << "STOPPED below the shell's earlier lines";
    EXPECT_TRUE(SameCells(shell, stopped, grid, {1, 1, 12}) && SameCells(shell, stopped, grid, {2, 1, 13}))
        << "the shell's lines in other colours while the program is stopped";
  }
  Type({"Return"});
  Picture again = WaitForScreen("menu-again", ShowsMenu, kDrawTimeout);
  ASSERT_TRUE(ShowsMenu(again, CurrentGrid()));
  Type({"q"});
  ASSERT_TRUE(WaitFor([&] { return FileBytes(status) == "stopped 148\nended 0\n"; }, kDrawTimeout))
      << FileBytes(status);
  Picture end = WaitForScreen(
      "ended", [](const Picture& shot, const Grid& g) { return ColouredRows(shot, g)[3] != 0; }, kDrawTimeout);
  rows = ColouredRows(end, CurrentGrid());
  if (kind_.noAltScreen) {
    EXPECT_TRUE(BlackRows(end, grid, 1, rows[3] - 1)) << "a picture left above ENDED on row " << rows[3];
    EXPECT_EQ(rows[3], grid.rows - 1) << "ENDED on the last row, then the shell's cursor below it";
    return;
  }
  // Each line below the one before: nothing written over. Between STOPPED
  // and ENDED come the typed line's end and the line fg writes.
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 2);
  EXPECT_EQ(rows[2], stoppedRow) << "STOPPED where it was";
  EXPECT_GT(rows[3], rows[2] + 1) << "ENDED below STOPPED and the line of fg";
  EXPECT_TRUE(SameCells(shell, end, grid, {1, 1, 12}) && SameCells(shell, end, grid, {2, 1, 13}))
      << "the shell's lines in other colours after the end: the terminal's colours were not given back";
  if (kind_.inTmux) {
    // The same from tmux's own copy of the pane.
    std::vector<std::string> lines;
    std::istringstream in(TmuxPane());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t at = 0;
    for (const char* line : {" FIRST LINE", " SECOND LINE", " STOPPED", " ENDED"}) {
      auto found = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                                [&](const std::string& l) { return l.rfind(line, 0) == 0; });
      EXPECT_NE(found, lines.end()) << line << " after line " << at << " of the pane";
      if (found != lines.end()) at = static_cast<std::size_t>(found - lines.begin()) + 1;
    }
  }
}

}  // namespace
}  // namespace wkup::pty
