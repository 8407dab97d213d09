// The real wkup in the terminals operators open, each on a virtual X display
// of its own: xterm as Debian sets it up (TERM=xterm, 8 colours) and with
// TERM=xterm-256color, rxvt-unicode, st, mlterm as Debian sets it up
// (TERM=mlterm, 8 colours), and tmux and GNU screen inside xterm. One table
// of terminals (real_terminals.cpp, where the suites are instantiated over
// it), one set of checks for each, judged by screenshots. A terminal whose
// program is missing is skipped with the reason.
//
// Screens are judged by the colours of their cells: the grid of cells is
// found from the window's size in pixels and in cells.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/subprocess.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/x_display.h"

namespace wkup::pty {

constexpr milliseconds kStartTimeout{30000};
constexpr milliseconds kProgressTimeout{90000};  // the title takes about 7.5 s, far longer under load
constexpr milliseconds kDrawTimeout{15000};      // for the terminal to draw what it has received
constexpr milliseconds kToolBound{60000};
constexpr milliseconds kEndGrace{5000};
constexpr milliseconds kTitleSampleGap{150};  // the program runs this long between two title screenshots

// What the test gives a terminal to start: the window's size in cells and
// the shell script that runs in it; dir holds the test's own files.
struct Launch {
  int columns = 80, rows = 24;
  std::string script;
  std::string dir;
};

struct TerminalKind {
  const char* name;
  const char* program;      // must be on PATH
  const char* windowClass;  // of its X window
  // A tmux session in an xterm: the pane, one row shorter than the window
  // (tmux's status line), is the terminal; it is resized by tmux.
  bool inTmux;
  std::vector<std::string> (*argv)(const Launch&);
  // GNU screen with its default altscreen off: the program draws over the
  // shell's lines, and only what it leaves is seen after it.
  bool noAltScreen = false;
};

void PrintTo(const TerminalKind& kind, std::ostream* out);

// Where the cells are on the screen.
struct Grid {
  int x0 = 0, y0 = 0, cellWidth = 1, cellHeight = 1, columns = 80, rows = 24;
};

// The grid of a window of windowColumns by windowRows cells, whose first
// columns by rows cells are the terminal; a border, where there is one, is
// as wide on each side.
Grid GridOf(const WindowGeometry& g, int windowColumns, int windowRows, int columns, int rows);

// Cells first to last of a row (1-based, as the screens count them).
struct Cells {
  int row, first, last;
};

template <typename Visit>
void ForEachPixel(const Picture& shot, const Grid& grid, const Cells& cells, Visit visit) {
  for (int y = grid.y0 + (cells.row - 1) * grid.cellHeight; y < grid.y0 + cells.row * grid.cellHeight; ++y)
    for (int x = grid.x0 + (cells.first - 1) * grid.cellWidth; x < grid.x0 + cells.last * grid.cellWidth; ++x)
      if (x >= 0 && y >= 0 && x < shot.width && y < shot.height) visit(shot.At(x, y));
}

bool Near(const Rgb& a, const Rgb& b, int tolerance = 14);

int Luma(const Rgb& c);

// Not black: a component above the darkest fade steps.
bool Lit(const Rgb& c);

// The share of the cells' pixels for which test holds.
template <typename Test>
double Share(const Picture& shot, const Grid& grid, const Cells& cells, Test test) {
  std::size_t all = 0, hits = 0;
  ForEachPixel(shot, grid, cells, [&](const Rgb& c) {
    ++all;
    if (test(c)) ++hits;
  });
  return all == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(all);
}

// The title bar in cyan, the key line on the last row in grey with its
// words on it, and no input box.
::testing::AssertionResult ShowsMenu(const Picture& shot, const Grid& g);

// The key line on the last row and the name box in grey; its first cell
// holds the cursor.
::testing::AssertionResult ShowsForm(const Picture& shot, const Grid& g);

// Typed text in the name box: black on grey (with the shades between
// where the font is smoothed).
::testing::AssertionResult ShowsTypedText(const Picture& shot, const Grid& g, int characters);

// Each row from first to last black, but for a few pixels.
bool BlackRows(const Picture& shot, const Grid& g, int first, int last);

// The most frequent colour of a set of pixels, and its share.
struct Mode {
  Rgb colour{};
  double share = 0;
};

template <typename Pixels>
Mode ModeOf(Pixels forEach) {
  std::map<Rgb, std::size_t> counts;
  std::size_t all = 0;
  forEach([&](const Rgb& c) {
    ++counts[c];
    ++all;
  });
  Mode mode;
  std::size_t best = 0;
  for (const auto& [colour, count] : counts)
    if (count > best) {
      best = count;
      mode.colour = colour;
    }
  mode.share = all == 0 ? 0.0 : static_cast<double>(best) / static_cast<double>(all);
  return mode;
}

class RealTerminalBase {
 protected:
  // Skips (with the reason) where a program is missing.
  bool Prepare(const TerminalKind& kind);

  void End();

  // Starts the terminal, its terminal rows tall (tmux: its pane), running
  // script (sh, or bash where jobs need it).
  void Start(int rows, const std::string& script);

  // The program running the title and menus, under script(1) which logs
  // what it writes; its pid goes to wkup.pid.
  std::string WkupScript() const;

  pid_t WkupPid() const;

  Grid CurrentGrid() const { return GridOf(GeometryOf(window_), windowColumns_, windowRows_, columns_, rows_); }

  // The terminal (a tmux pane: its window) made columns by rows cells.
  void Resize(int columns, int rows);

  std::string ShotName(const std::string& what) const { return std::string(kind_.name) + "-" + tag_ + "-" + what; }

  // A screenshot once two in a row are alike: the terminal has drawn.
  Picture Settled(const std::string& what);

  // Screenshots until shows holds for one (then the last one), within timeout.
  template <typename Shows>
  Picture WaitForScreen(const std::string& what, Shows shows, milliseconds timeout) {
    Picture shot;
    WaitFor(
        [&] {
          shot = Screenshot(logs_.path, ShotName(what));
          if (shows(shot, CurrentGrid())) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return false;
        },
        timeout);
    return shot;
  }

  void Type(const std::vector<std::string>& keys) { TypeKeys(window_, keys); }

  std::string TmuxPane() const;

  // The menu, then "a" for the order form.
  void ToTheForm();

  TerminalKind kind_{};
  std::string tag_;  // the test's, in the names of its screenshots
  std::string skip_;
  TempDir data_, logs_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Subprocess> terminal_;
  std::string window_;
  int windowColumns_ = 80, windowRows_ = 24, columns_ = 80, rows_ = 24;
};

class RealTerminal : public RealTerminalBase, public ::testing::TestWithParam<TerminalKind> {
 protected:
  void SetUp() override {
    if (!Prepare(GetParam())) GTEST_SKIP() << skip_;
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
  }
  void TearDown() override { End(); }
};

class RealTerminalRows : public RealTerminalBase, public ::testing::TestWithParam<std::tuple<TerminalKind, int>> {
 protected:
  void SetUp() override {
    if (!Prepare(std::get<0>(GetParam()))) GTEST_SKIP() << skip_;
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
  }
  void TearDown() override { End(); }
};

}  // namespace wkup::pty
