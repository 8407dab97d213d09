#include "tests/pty/real_terminals.h"

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "tests/pty/data_dir.h"

namespace wkup::pty {

using namespace std::chrono_literals;

namespace {

std::string Size(const Launch& l) { return std::to_string(l.columns) + "x" + std::to_string(l.rows) + "+0+0"; }

// Black behind the cells and no border or scroll bar, so that the cells
// alone make up the window (st keeps a border of 2 pixels, mlterm one of
// its own).
std::vector<std::string> XtermArgv(const char* term, const Launch& l, std::vector<std::string> command) {
  std::vector<std::string> argv = {"xterm", "-tn", term,    "-geometry", Size(l), "-b",
                                   "0",     "-bg", "black", "-fg",       "white", "-e"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// The xterm around a multiplexer as the README advises: Alt sends Esc, so
// that Alt keys reach the program inside as ESC and the key.
std::vector<std::string> OuterXtermArgv(const Launch& l, std::vector<std::string> command) {
  std::vector<std::string> argv = XtermArgv("xterm-256color", l, {});
  argv.insert(argv.end() - 1, {"-xrm", "XTerm*metaSendsEscape: true"});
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
    // Debian's /etc/mlterm/main: TERM=mlterm (8 colours), Alt as a byte
    // above 127 (mod_meta_mode=8bit).
    {"mlterm", "mlterm", "mlterm", false,
     [](const Launch& l) {
       return std::vector<std::string>{"mlterm", "-g", Size(l), "-O", "none", "-b",
                                       "black",  "-f", "white", "-e", "sh",   l.script};
     }},
    {"tmux", "tmux", "xterm", true,
     [](const Launch& l) {
       return OuterXtermArgv(l, {"tmux", "-S", l.dir + "/tmux.sock", "-f", l.dir + "/tmux.conf", "new-session",
                                 "-s", "wkup", "sh " + l.script});
     }},
    // Its own settings and Debian's /etc/screenrc, nothing of the user's;
    // its sockets in the test's directory.
    {"screen", "screen", "xterm", false,
     [](const Launch& l) {
       return OuterXtermArgv(
           l, {"env", "SCREENDIR=" + l.dir + "/screen", "screen", "-c", "/dev/null", "sh", l.script});
     },
     true},
};

// tmux as the README advises; its own name for the terminal inside.
constexpr const char* kTmuxConf = "set -g default-terminal tmux-256color\nset -sg escape-time 10\n";

// The VGA colours the screens are drawn in, as the terminals show them
// (tmux's nearest of 256 colours lies within the tolerance of Near).
constexpr Rgb kGrey{170, 170, 170};
constexpr Rgb kCyan{0, 170, 170};
constexpr Rgb kBlack{0, 0, 0};

auto IsGrey = [](const Rgb& c) { return Near(c, kGrey); };
auto IsBlack = [](const Rgb& c) { return Near(c, kBlack, 40); };

// The order form's name box, and where its cursor stands when it is empty.
constexpr Cells kNameBox{10, 28, 57};

}  // namespace

void PrintTo(const TerminalKind& kind, std::ostream* out) { *out << kind.name; }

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

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

int Luma(const Rgb& c) { return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000; }

bool Lit(const Rgb& c) { return *std::max_element(c.begin(), c.end()) > 24; }

bool BlackRows(const Picture& shot, const Grid& g, int first, int last) {
  for (int row = first; row <= last; ++row)
    if (Share(shot, g, {row, 1, g.columns}, Lit) > 0.002) return false;
  return true;
}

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

::testing::AssertionResult ShowsForm(const Picture& shot, const Grid& g) {
  const Cells keyLine{g.rows, 1, 80};
  const double grey = Share(shot, g, keyLine, IsGrey);
  const double words = Share(shot, g, keyLine, [](const Rgb& c) { return !IsGrey(c); });
  const double box = Share(shot, g, {kNameBox.row, kNameBox.first + 1, kNameBox.last}, IsGrey);
  if (grey > 0.6 && words > 0.02 && box > 0.9) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the form: key line row " << g.rows << " " << grey << " grey and "
                                       << words << " words, name box " << box << " grey";
}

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

bool RealTerminalBase::Prepare(const TerminalKind& kind) {
  kind_ = kind;
  std::vector<std::string> tools = {"Xvfb", "xdotool", "xwininfo", "import", "script", "bash", kind.program};
  if (std::string(kind.windowClass) == "xterm") tools.push_back("xterm");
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

void RealTerminalBase::End() {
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

void RealTerminalBase::Start(int rows, const std::string& script) {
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

// script is not exec'd: GNU screen continues a child of its own that stops,
// and script stops itself while the test freezes the program.
std::string RealTerminalBase::WkupScript() const {
  return "cd '" + data_.path + "' || exit 1\nscript -qfc \"echo \\$\\$ >'" + logs_.path +
         "/wkup.pid'; exec '" WKUP_BINARY "'\" '" + logs_.path + "/typescript'\n";
}

pid_t RealTerminalBase::WkupPid() const { return std::atoi(FileBytes(logs_.path + "/wkup.pid").c_str()); }

void RealTerminalBase::Resize(int columns, int rows) {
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

Picture RealTerminalBase::Settled(const std::string& what) {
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

std::string RealTerminalBase::TmuxPane() const {
  Subprocess capture({"tmux", "-S", logs_.path + "/tmux.sock", "capture-pane", "-p", "-t", "wkup"});
  std::string text = capture.ReadAll();
  capture.WaitBounded(kToolBound);
  return text;
}

void RealTerminalBase::ToTheForm() {
  Picture menu = WaitForScreen("menu", ShowsMenu, kProgressTimeout);
  ASSERT_TRUE(ShowsMenu(menu, CurrentGrid()));
  Type({"a"});
  Picture form = WaitForScreen("form", ShowsForm, kDrawTimeout);
  ASSERT_TRUE(ShowsForm(form, CurrentGrid()));
}

// Every check in each terminal of the table.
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

}  // namespace wkup::pty
