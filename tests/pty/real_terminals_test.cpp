// The real wkup in the terminals operators open, each on a virtual X display
// of its own: xterm as Debian sets it up (TERM=xterm, 8 colours) and with
// TERM=xterm-256color, rxvt-unicode, st, and tmux inside xterm. One table
// of terminals, one set of checks for each, judged by screenshots: the
// title fades, the menu and the order form at 80x24 and 80x25, the notice
// of a terminal too small is readable and the screen after it looks as
// before, and Ctrl+Z, fg and Q leave the shell's lines as they were. A
// terminal whose program is missing is skipped with the reason.
//
// Screens are judged by the colours of their cells: the grid of cells is
// found from the window's size in pixels and in cells. The program is
// frozen (SIGSTOP) for each screenshot of the title, so that a slow machine
// only makes the test slower.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/subprocess.h"
#include "tests/pty/data_dir.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/x_display.h"

namespace wkup::pty {
namespace {

using namespace std::chrono_literals;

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
};

std::string Size(const Launch& l) { return std::to_string(l.columns) + "x" + std::to_string(l.rows) + "+0+0"; }

// Black behind the cells and no border or scroll bar, so that the cells
// alone make up the window (st keeps a border of 2 pixels).
std::vector<std::string> XtermArgv(const char* term, const Launch& l, std::vector<std::string> command) {
  std::vector<std::string> argv = {"xterm", "-tn", term,    "-geometry", Size(l), "-b",
                                   "0",     "-bg", "black", "-fg",       "white", "-e"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

const TerminalKind kTerminals[] = {
    // Debian's xterm says TERM=xterm: 8 colours in terminfo.
    {"xterm", "xterm", "xterm", false,
     [](const Launch& l) {
       return XtermArgv("xterm", l, {"sh", l.script});
     }},
    {"xterm_256color", "xterm", "xterm", false,
     [](const Launch& l) {
       return XtermArgv("xterm-256color", l, {"sh", l.script});
     }},
    {"urxvt", "urxvt", "urxvt", false,
     [](const Launch& l) {
       return std::vector<std::string>{"urxvt", "-geometry", Size(l), "-b", "0",  "+sb",   "-bg",
                                       "black", "-fg",       "white", "-e", "sh", l.script};
     }},
    {"st", "stterm", "st", false,
     [](const Launch& l) { return std::vector<std::string>{"stterm", "-g", Size(l), "-e", "sh", l.script}; }},
    {"tmux", "tmux", "xterm", true,
     [](const Launch& l) {
       return XtermArgv("xterm-256color", l,
                        {"tmux", "-S", l.dir + "/tmux.sock", "-f", l.dir + "/tmux.conf", "new-session", "-s",
                         "wkup", "sh " + l.script});
     }},
};

// tmux as the README advises; its own name for the terminal inside.
constexpr const char* kTmuxConf = "set -g default-terminal tmux-256color\nset -sg escape-time 10\n";

void PrintTo(const TerminalKind& kind, std::ostream* out) { *out << kind.name; }

// Where the cells are on the screen.
struct Grid {
  int x0 = 0, y0 = 0, cellWidth = 1, cellHeight = 1, columns = 80, rows = 24;
};

// The grid of a window of windowColumns by windowRows cells, whose first
// columns by rows cells are the terminal; a border, where there is one, is
// as wide on each side.
Grid GridOf(const WindowGeometry& g, int windowColumns, int windowRows, int columns, int rows) {
  Grid grid;
  grid.cellWidth = g.width / windowColumns;
  grid.cellHeight = g.height / windowRows;
  grid.x0 = g.x + (g.width - windowColumns * grid.cellWidth) / 2;
  grid.y0 = g.y + (g.height - windowRows * grid.cellHeight) / 2;
  grid.columns = columns;
  grid.rows = rows;
  return grid;
}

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

bool Near(const Rgb& a, const Rgb& b, int tolerance = 14) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

int Luma(const Rgb& c) { return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000; }

// Not black: a component above the darkest fade steps.
bool Lit(const Rgb& c) { return *std::max_element(c.begin(), c.end()) > 24; }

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

// The VGA colours the screens are drawn in, as the terminals show them
// (tmux's nearest of 256 colours lies within the tolerance of Near).
constexpr Rgb kGrey{170, 170, 170};
constexpr Rgb kCyan{0, 170, 170};
constexpr Rgb kBlack{0, 0, 0};

auto IsGrey = [](const Rgb& c) { return Near(c, kGrey); };
auto IsBlack = [](const Rgb& c) { return Near(c, kBlack, 40); };

// The order form's name box, and where its cursor stands when it is empty.
constexpr Cells kNameBox{10, 28, 57};

// The title bar in cyan, the key line on the last row in grey with its
// words on it, and no input box.
::testing::AssertionResult ShowsMenu(const Picture& shot, const Grid& g) {
  const Cells title{1, 1, 80}, keyLine{g.rows, 1, 80};
  const double cyan = Share(shot, g, title, [](const Rgb& c) { return Near(c, kCyan); });
  const double grey = Share(shot, g, keyLine, IsGrey);
  const double words = Share(shot, g, keyLine, [](const Rgb& c) { return !IsGrey(c); });
  const double box = Share(shot, g, kNameBox, IsGrey);
  if (cyan > 0.6 && grey > 0.6 && words > 0.02 && box < 0.2) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the menu: title row " << cyan << " cyan, key line row " << g.rows
                                       << " " << grey << " grey and " << words << " words, name box " << box
                                       << " grey";
}

// The key line on the last row and the name box in grey; its first cell
// holds the cursor.
::testing::AssertionResult ShowsForm(const Picture& shot, const Grid& g) {
  const Cells keyLine{g.rows, 1, 80};
  const double grey = Share(shot, g, keyLine, IsGrey);
  const double words = Share(shot, g, keyLine, [](const Rgb& c) { return !IsGrey(c); });
  const double box = Share(shot, g, {kNameBox.row, kNameBox.first + 1, kNameBox.last}, IsGrey);
  if (grey > 0.6 && words > 0.02 && box > 0.9) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the form: key line row " << g.rows << " " << grey << " grey and "
                                       << words << " words, name box " << box << " grey";
}

// Typed text in the name box: black on grey (with the shades between
// where the font is smoothed).
::testing::AssertionResult ShowsTypedText(const Picture& shot, const Grid& g, int characters) {
  const Cells typed{kNameBox.row, kNameBox.first, kNameBox.first + characters - 1};
  const Cells rest{kNameBox.row, kNameBox.first + characters + 1, kNameBox.last};
  const double black = Share(shot, g, typed, IsBlack);
  const double blackOrGrey = Share(shot, g, typed, [](const Rgb& c) {
    return *std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()) <= 12 &&
           Luma(c) <= kGrey[0] + 14;
  });
  const double grey = Share(shot, g, rest, IsGrey);
  if (black > 0.05 && black < 0.7 && blackOrGrey > 0.97 && grey > 0.97) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the typed text is not black on grey: " << black << " black, "
                                       << blackOrGrey << " black or grey, the rest of the box " << grey << " grey";
}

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

// Two title screenshots of one picture: one while it fades in, one at its
// full level, with the colour of the full one's commonest lit colour at
// both.
struct Fade {
  std::size_t partial = 0, full = 0;
  Rgb partialColour{}, fullColour{};
};

bool SameCells(const Picture& a, const Picture& b, const Grid& g, const Cells& cells) {
  std::vector<Rgb> first, second;
  ForEachPixel(a, g, cells, [&](const Rgb& c) { first.push_back(c); });
  ForEachPixel(b, g, cells, [&](const Rgb& c) { second.push_back(c); });
  return first == second;
}

// Each component one the VGA's 6-bit levels give at the fade's top (127
// or 128 of 128), or one of the 256-colour cube's nearest to them, with
// one at 160 or more.
bool AtFullLevel(const Rgb& c) {
  static constexpr int kLevels[] = {0, 81, 85, 166, 170, 251, 255, 95, 175};
  for (int component : c)
    if (std::find(std::begin(kLevels), std::end(kLevels), component) == std::end(kLevels)) return false;
  return *std::max_element(c.begin(), c.end()) >= 160;
}

// Whether part is whole dimmed by one factor between 10% and 90%: each lit
// component scaled alike (within the rounding of a 256-colour terminal),
// the dark ones staying dark.
bool Dimmed(const Rgb& part, const Rgb& whole) {
  std::vector<double> factors;
  for (int i = 0; i < 3; ++i) {
    if (whole[i] < 40) {
      if (part[i] > 30) return false;
    } else {
      factors.push_back(static_cast<double>(part[i]) / whole[i]);
    }
  }
  if (factors.empty()) return false;
  auto [low, high] = std::minmax_element(factors.begin(), factors.end());
  return *low >= 0.1 && *high <= 0.9 && *high - *low <= 0.25;
}

// Looks in the samples (in the order taken) for a picture at its full level
// (its commonest lit colour a bright one of the VGA's, or of the 256 colours
// nearest them) and an earlier sample of it, faded in part.
bool FindFade(const std::vector<Picture>& samples, const Grid& g, Fade& fade) {
  auto eachCellPixel = [&](auto visit) {
    for (int y = g.y0; y < g.y0 + g.rows * g.cellHeight; ++y)
      for (int x = g.x0; x < g.x0 + g.columns * g.cellWidth; ++x) visit(x, y);
  };
  for (std::size_t full = 1; full < samples.size(); ++full) {
    const Picture& shot = samples[full];
    // The commonest colour that is not black: where it is, the picture is lit.
    std::map<Rgb, std::size_t> counts;
    eachCellPixel([&](int x, int y) {
      if (Lit(shot.At(x, y))) ++counts[shot.At(x, y)];
    });
    if (counts.empty()) continue;
    const Rgb colour = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                       })->first;
    if (!AtFullLevel(colour)) continue;
    for (std::size_t partial = full; partial-- > 0;) {
      Mode there = ModeOf([&](auto visit) {
        eachCellPixel([&](int x, int y) {
          if (shot.At(x, y) == colour) visit(samples[partial].At(x, y));
        });
      });
      // A step of a 256-colour terminal is sent cell by cell: the frozen
      // program may have sent part of it.
      if (there.share > 0.6 && Dimmed(there.colour, colour)) {
        fade = {partial, full, there.colour, colour};
        return true;
      }
    }
  }
  return false;
}

std::string Describe(const Rgb& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

class RealTerminalBase {
 protected:
  // Skips (with the reason) where a program is missing.
  bool Prepare(const TerminalKind& kind) {
    kind_ = kind;
    std::vector<std::string> tools = {"Xvfb", "xdotool", "xwininfo", "import", "script", "bash", kind.program};
    if (kind.inTmux) tools.push_back("xterm");
    for (const std::string& tool : tools)
      if (!OnPath(tool)) {
        skip_ = tool + " is not installed";
        return false;
      }
    if (!InstallDataDir(data_.path)) {
      skip_ = "pictures not built";
      return false;
    }
    AdoptOrphans();
    // What a terminal sets for the programs in it, and nothing of the
    // test's own terminal.
    setenv("SHELL", "/bin/sh", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("COLORTERM");
    unsetenv("TMUX");
    unsetenv("ESCDELAY");
    display_ = std::make_unique<VirtualDisplay>(640, 480);
    return true;
  }

  void End() {
    std::set<pid_t> owned;
    if (terminal_) owned.insert(terminal_->Pid());
    if (display_) owned.insert(display_->Pid());
    EndDescendants(owned, kEndGrace);
    if (terminal_ && !terminal_->Ended()) {
      terminal_->Signal(SIGTERM);
      terminal_->WaitFor(kEndGrace);
    }
    terminal_.reset();
    EndDescendants(owned, kEndGrace);
    display_.reset();
  }

  // Starts the terminal, its terminal rows tall (tmux: its pane), running
  // script (sh, or bash where jobs need it).
  void Start(int rows, const std::string& script) {
    Launch launch;
    launch.rows = rows + (kind_.inTmux ? 1 : 0);
    launch.script = logs_.path + "/run.sh";
    launch.dir = logs_.path;
    std::ofstream(launch.script) << script;
    std::ofstream(logs_.path + "/tmux.conf") << kTmuxConf;
    windowColumns_ = 80;
    windowRows_ = launch.rows;
    columns_ = 80;
    rows_ = rows;
    SubprocessOptions options;
    options.output = SubprocessOptions::Output::Inherit;
    terminal_ = std::make_unique<Subprocess>(kind_.argv(launch), options);
    window_ = FindWindow(kind_.windowClass, kStartTimeout);
    // Until the terminal has its size, the window may have another.
    if (!window_.empty())
      WaitFor(
          [&] {
            WindowGeometry g = GeometryOf(window_);
            return g.width >= 4 * windowColumns_ && g.height >= 8 * windowRows_;
          },
          kStartTimeout);
  }

  // The program running the title and menus, under script(1) which logs
  // what it writes; its pid goes to wkup.pid.
  std::string WkupScript() const {
    return "cd '" + data_.path + "' || exit 1\nexec script -qfc \"echo \\$\\$ >'" + logs_.path +
           "/wkup.pid'; exec '" WKUP_BINARY "'\" '" + logs_.path + "/typescript'\n";
  }

  pid_t WkupPid() const { return std::atoi(FileBytes(logs_.path + "/wkup.pid").c_str()); }

  Grid CurrentGrid() const { return GridOf(GeometryOf(window_), windowColumns_, windowRows_, columns_, rows_); }

  // The terminal (a tmux pane: its window) made columns by rows cells.
  void Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    if (kind_.inTmux) {
      RunToSuccess({"tmux", "-S", logs_.path + "/tmux.sock", "resize-window", "-t", "wkup", "-x",
                    std::to_string(columns), "-y", std::to_string(rows)},
                   kToolBound);
      return;
    }
    windowColumns_ = columns;
    windowRows_ = rows;
    ResizeInCells(window_, columns, rows);
  }

  std::string ShotName(const std::string& what) const { return std::string(kind_.name) + "-" + tag_ + "-" + what; }

  // A screenshot once two in a row are alike: the terminal has drawn.
  Picture Settled(const std::string& what) {
    Picture last = Screenshot(logs_.path, ShotName(what));
    WaitFor(
        [&] {
          std::this_thread::sleep_for(150ms);
          Picture next = Screenshot(logs_.path, ShotName(what));
          bool same = next == last;
          last = std::move(next);
          return same;
        },
        kDrawTimeout);
    return last;
  }

  // Screenshots until shows holds for one (then the last one), within timeout.
  template <typename Shows>
  Picture WaitForScreen(const std::string& what, Shows shows, milliseconds timeout) {
    Picture shot;
    WaitFor(
        [&] {
          shot = Screenshot(logs_.path, ShotName(what));
          if (shows(shot, CurrentGrid())) return true;
          std::this_thread::sleep_for(200ms);
          return false;
        },
        timeout);
    return shot;
  }

  void Type(const std::vector<std::string>& keys) { TypeKeys(window_, keys); }

  std::string TmuxPane() const {
    Subprocess capture({"tmux", "-S", logs_.path + "/tmux.sock", "capture-pane", "-p", "-t", "wkup"});
    std::string text = capture.ReadAll();
    capture.WaitBounded(kToolBound);
    return text;
  }

  // The menu, then "a" for the order form.
  void ToTheForm() {
    Picture menu = WaitForScreen("menu", ShowsMenu, kProgressTimeout);
    ASSERT_TRUE(ShowsMenu(menu, CurrentGrid()));
    Type({"a"});
    Picture form = WaitForScreen("form", ShowsForm, kDrawTimeout);
    ASSERT_TRUE(ShowsForm(form, CurrentGrid()));
  }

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

TEST_P(RealTerminal, TheTitleFadesIn) {
  tag_ = "title";
  Start(25, WkupScript());
  ASSERT_FALSE(window_.empty()) << "no window";
  ASSERT_TRUE(WaitFor([&] { return WkupPid() > 0; }, kStartTimeout)) << "wkup did not start";
  const pid_t wkup = WkupPid();
  const pid_t script = ParentOf(wkup);
  ASSERT_GT(script, 1);
  const Grid grid = CurrentGrid();
  std::vector<Picture> samples;
  Fade fade;
  bool found = false;
  const auto end = std::chrono::steady_clock::now() + kProgressTimeout;
  while (!found && std::chrono::steady_clock::now() < end) {
    if (kill(wkup, SIGSTOP) != 0) break;  // the title is over and the program ended
    samples.push_back(Settled(std::to_string(samples.size())));
    // script stops itself when its child stops; both go on.
    kill(script, SIGCONT);
    kill(wkup, SIGCONT);
    ASSERT_FALSE(samples.back().pixels.empty()) << "no screenshot";
    found = FindFade(samples, grid, fade);
    if (ShowsMenu(samples.back(), grid)) break;
    std::this_thread::sleep_for(kTitleSampleGap);
  }
  std::string seen;
  for (const Picture& shot : samples) {
    Mode lit = ModeOf([&](auto visit) {
      for (const auto& p : shot.pixels)
        if (Lit({p[0], p[1], p[2]})) visit(Rgb{p[0], p[1], p[2]});
    });
    seen += " " + Describe(lit.colour);
  }
  ASSERT_TRUE(found) << "no picture seen faded in part and then at its full level in " << samples.size()
                     << " screenshots, whose commonest lit colours were" << seen;
  std::cout << kind_.name << ": the title's commonest colour " << Describe(fade.partialColour) << " in screenshot "
            << fade.partial << ", " << Describe(fade.fullColour) << " in " << fade.full << "\n";
}

TEST_P(RealTerminalRows, TheMenuAndTheFormShowTheirKeyLineAndBoxes) {
  const int rows = std::get<1>(GetParam());
  tag_ = std::to_string(rows) + "rows";
  Start(rows, "cd '" + data_.path + "' || exit 1\nexec '" WKUP_BINARY "'\n");
  ASSERT_FALSE(window_.empty()) << "no window";
  ASSERT_NO_FATAL_FAILURE(ToTheForm());
  Type({"a", "n", "n"});
  Picture typed = WaitForScreen(
      "form-typed", [](const Picture& shot, const Grid& g) { return ShowsTypedText(shot, g, 3); }, kDrawTimeout);
  EXPECT_TRUE(ShowsTypedText(typed, CurrentGrid(), 3));
  EXPECT_TRUE(ShowsForm(typed, CurrentGrid()));
}

TEST_P(RealTerminal, TheNoticeIsReadableAndTheScreenAfterItLooksAsBefore) {
  tag_ = "notice";
  Start(24, "cd '" + data_.path + "' || exit 1\nexec '" WKUP_BINARY "'\n");
  ASSERT_FALSE(window_.empty()) << "no window";
  ASSERT_NO_FATAL_FAILURE(ToTheForm());
  Type({"a", "n", "n"});
  WaitForScreen(
      "form-typed", [](const Picture& shot, const Grid& g) { return ShowsTypedText(shot, g, 3); }, kDrawTimeout);
  const Picture before = Settled("before");
  const Grid full = CurrentGrid();
  ASSERT_TRUE(ShowsTypedText(before, full, 3));

  Resize(70, 20);
  // Readable: the notice's text stands out from its background.
  auto readable = [](const Picture& shot, const Grid& g) {
    Mode background = ModeOf([&](auto visit) {
      for (int row = 1; row <= g.rows; ++row) ForEachPixel(shot, g, {row, 1, g.columns}, visit);
    });
    std::size_t text = 0;
    for (int row = 1; row <= g.rows; ++row)
      ForEachPixel(shot, g, {row, 1, g.columns}, [&](const Rgb& c) {
        if (std::abs(Luma(c) - Luma(background.colour)) > 80) ++text;
      });
    return background.share > 0.8 && text > 400;
  };
  Picture notice = WaitForScreen("notice", readable, kDrawTimeout);
  EXPECT_TRUE(readable(notice, CurrentGrid())) << "the notice does not stand out from its background";
  if (kind_.inTmux) {
    std::string pane = TmuxPane();
    std::string words;
    std::istringstream in(pane);
    for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
    EXPECT_NE(
        words.find("wkup needs a terminal of at least 80 columns and 24 rows; this one has 70 columns and 20 "
                   "rows. Make the window larger, or press Q to quit."),
        std::string::npos)
        << pane;
  }

  Resize(80, 24);
  WaitForScreen(
      "after", [](const Picture& shot, const Grid& g) { return ShowsTypedText(shot, g, 3); }, kDrawTimeout);
  const Picture after = Settled("after");
  const Grid back = CurrentGrid();
  ASSERT_EQ(back.x0, full.x0);
  ASSERT_EQ(back.y0, full.y0);
  // Alike but for the cursor's cell, which may blink.
  int left = after.width, right = -1, top = after.height, bottom = -1;
  for (int y = full.y0; y < full.y0 + full.rows * full.cellHeight; ++y)
    for (int x = full.x0; x < full.x0 + full.columns * full.cellWidth; ++x)
      if (before.At(x, y) != after.At(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right >= 0) {
    EXPECT_LE(right - left, full.cellWidth) << "pixels differ from x " << left << " to " << right;
    EXPECT_LE(bottom - top, full.cellHeight) << "pixels differ from y " << top << " to " << bottom;
  }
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
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 2);
  EXPECT_GT(rows[2], rows[1]) << "STOPPED below the shell's earlier lines";
  EXPECT_TRUE(SameCells(shell, stopped, grid, {1, 1, 12}) && SameCells(shell, stopped, grid, {2, 1, 13}))
      << "the shell's lines in other colours while the program is stopped";
  Type({"Return"});
  Picture again = WaitForScreen("menu-again", ShowsMenu, kDrawTimeout);
  ASSERT_TRUE(ShowsMenu(again, CurrentGrid()));
  Type({"q"});
  ASSERT_TRUE(WaitFor([&] { return FileBytes(status) == "stopped 148\nended 0\n"; }, kDrawTimeout))
      << FileBytes(status);
  Picture end = WaitForScreen(
      "ended", [](const Picture& shot, const Grid& g) { return ColouredRows(shot, g)[3] != 0; }, kDrawTimeout);
  const int stoppedRow = rows[2];
  rows = ColouredRows(end, CurrentGrid());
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

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal, ::testing::ValuesIn(kTerminals),
                         [](const ::testing::TestParamInfo<TerminalKind>& p) {
                           return std::string(p.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminalRows,
                         ::testing::Combine(::testing::ValuesIn(kTerminals), ::testing::Values(24, 25)),
                         [](const ::testing::TestParamInfo<std::tuple<TerminalKind, int>>& p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  std::to_string(std::get<1>(p.param)) + "_rows";
                         });

}  // namespace
}  // namespace wkup::pty
