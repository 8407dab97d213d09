// The program in a real xterm on a virtual X display (Xvfb): screenshots of
// the title sequence at moments read from what the program has sent, and
// Alt keys typed through the X keyboard (xdotool). Skipped where Xvfb,
// xterm, xdotool, ImageMagick's import or script are missing.
//
// xterm runs the program under script(1), which copies every byte the
// program writes into a log; the test follows the fade there and freezes
// the program (SIGSTOP) for each screenshot, so that a slow machine only
// makes the test slower.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/subprocess.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/terminal_colors.h"
#include "tests/pty/data_dir.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/pty/x_display.h"

namespace wkup::pty {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr milliseconds kStartTimeout{30000};
constexpr milliseconds kProgressTimeout{60000};  // the title takes about 7.5 s, far longer under load
constexpr milliseconds kPaintTime{300};          // for xterm to draw what it has received
constexpr milliseconds kDrawTimeout{10000};      // ... at most, on a loaded machine
constexpr milliseconds kToolBound{60000};

// The 16 colour slots as the terminal has been told them, after each set.
struct PaletteLog {
  std::vector<std::array<Rgb, 16>> states;  // after each set, in order
  std::vector<int> whites;                  // the red of slot 15 each time it changed
};

PaletteLog ReadPaletteLog(const std::string& bytes) {
  PaletteLog log;
  std::array<Rgb, 16> slots{};
  for (const PaletteSet& set : PaletteSets(bytes)) {
    if (set.slot < 0 || set.slot > 15) continue;
    slots[static_cast<std::size_t>(set.slot)] = set.rgb;
    log.states.push_back(slots);
    if (set.slot == 15 && (log.whites.empty() || log.whites.back() != set.rgb[0]))
      log.whites.push_back(set.rgb[0]);
  }
  return log;
}

class XtermTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xterm", "xdotool", "import", "script"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    AdoptOrphans();
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
    log_ = logs_.path + "/typescript";
  }

  // xterm, and script and the program under it, which a hang-up does not
  // reach while they are stopped: SIGCONT and SIGTERM, SIGKILL after a bound.
  void TearDown() override {
    std::set<pid_t> owned;
    if (xterm_) owned.insert(xterm_->Pid());
    if (display_) owned.insert(display_->Pid());
    EndDescendants(owned, 10000ms);
  }

  // xterm of 80 by 25 in the top left corner, black behind the cells, the
  // program under script in dir.
  void StartXterm(const std::string& dir, const std::vector<std::string>& command) {
    std::string line = "cd '" + dir + "' && exec";
    for (const std::string& word : command) line += " '" + word + "'";
    SubprocessOptions options;
    options.output = SubprocessOptions::Output::Capture;
    xterm_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"env", "SHELL=/bin/sh", "xterm", "-tn", "xterm-256color", "-geometry",
                                 "80x25+0+0", "-b", "0", "-bg", "black", "-fg", "white", "-e", "script", "-qfc",
                                 line, log_},
        options);
  }

  pid_t ProgramPid(const std::string& name) const { return FindDescendant(xterm_->Pid(), name); }

  Picture Screenshot(const std::string& name) { return pty::Screenshot(logs_.path, name); }

  std::string Log() const { return FileBytes(log_); }

  TempDir logs_;
  std::string log_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Subprocess> xterm_;
};

// Pixels that show none of the colours the terminal was told, and pixels
// that are not black.
struct Look {
  std::size_t strange = 0;
  std::size_t lit = 0;
  std::size_t all = 0;
  Rgb example{};
};

Look LookOf(const Picture& picture, const std::set<Rgb>& colours) {
  Look look;
  look.all = picture.pixels.size();
  for (const auto& px : picture.pixels) {
    Rgb rgb{px[0], px[1], px[2]};
    if (rgb != Rgb{0, 0, 0}) ++look.lit;
    if (rgb != Rgb{0, 0, 0} && colours.count(rgb) == 0) {
      if (look.strange++ == 0) look.example = rgb;
    }
  }
  return look;
}

// The first index at or after from in whites that holds value.
std::size_t IndexOf(const std::vector<int>& whites, int value, std::size_t from) {
  for (std::size_t i = from; i < whites.size(); ++i)
    if (whites[i] == value) return i;
  return whites.size();
}

TEST_F(XtermTest, EveryFadeStepIsSeenOnTheScreen) {
  TempDir data;
  if (!InstallDataDir(data.path)) GTEST_SKIP() << "pictures not built";
  // The moments, as indexes into the changes of white: the first picture at
  // its brightest, faded out to black, then the second at its brightest.
  const std::vector<int> whites = TitleWhites();
  const std::size_t firstBright = IndexOf(whites, 255, IndexOf(whites, 0, 0)) - 1;
  const std::size_t black = IndexOf(whites, 0, firstBright);
  const std::size_t secondBright = whites.size() - 1;
  struct Moment {
    const char* name;
    std::size_t white;
  };
  const Moment moments[] = {{"brenvale", firstBright}, {"black", black}, {"sorquen2", secondBright}};

  StartXterm(data.path, {WKUP_BINARY});
  ASSERT_TRUE(WaitFor([&] { return ProgramPid("wkup") > 0; }, kStartTimeout)) << "wkup did not start in xterm";
  const pid_t wkup = ProgramPid("wkup");
  const pid_t script = ProgramPid("script");
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(WaitFor([&] { return ReadPaletteLog(Log()).whites.size() > m.white; }, kProgressTimeout))
        << ReadPaletteLog(Log()).whites.size() << " of " << whites.size() << " changes of white";
    // Each moment is followed by a pause of a second: the program is
    // stopped in it, unless the machine is slow enough to miss it; then the
    // screen is judged by the colours of where it stopped.
    ASSERT_EQ(kill(wkup, SIGSTOP), 0);
    std::this_thread::sleep_for(kPaintTime);
    PaletteLog log = ReadPaletteLog(Log());
    ASSERT_FALSE(log.states.empty());
    EXPECT_EQ(log.whites,
              std::vector<int>(whites.begin(), whites.begin() + static_cast<std::ptrdiff_t>(log.whites.size())));
    const Rgb white = log.states.back()[15];
    SCOPED_TRACE("stopped with white at " + std::to_string(white[0]) + ", " +
                 std::to_string(log.whites.size() - 1 - m.white) + " changes after the moment");
    // What xterm shows lags at most a few steps behind what it was told.
    std::set<Rgb> colours;
    for (std::size_t i = log.states.size() >= 48 ? log.states.size() - 48 : 0; i < log.states.size(); ++i)
      colours.insert(log.states[i].begin(), log.states[i].end());
    const bool dark = white == Rgb{0, 0, 0};
    const bool bright = white[0] >= 128;
    auto shown = [&](const Look& look) {
      return look.strange == 0 && (!dark || look.lit == 0) && (!bright || look.lit > look.all / 10);
    };
    // The program stands still: xterm has until the deadline to draw it.
    Look look;
    for (auto end = std::chrono::steady_clock::now() + kDrawTimeout;;) {
      Picture shot = Screenshot(m.name);
      ASSERT_FALSE(shot.pixels.empty()) << "no screenshot";
      look = LookOf(shot, colours);
      if (shown(look) || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(look.strange, 0u) << "pixels in colours the terminal was not told lately, such as "
                                << look.example[0] << "," << look.example[1] << "," << look.example[2];
    if (dark) {
      EXPECT_EQ(look.lit, 0u) << "not black";
    }
    if (bright) {
      EXPECT_GT(look.lit, look.all / 10) << "the picture is not shown";
    }
    // script stops itself when its child stops; both go on.
    ASSERT_EQ(kill(script, SIGCONT), 0);
    ASSERT_EQ(kill(wkup, SIGCONT), 0);
  }
}

TEST_F(XtermTest, AltWithALetterArrivesAsAnAltKey) {
  TempDir dir;
  std::string keys = dir.path + "/keys.log";
  StartXterm(dir.path, {WKUP_TERMINAL_PROBE, "keys", keys});
  ASSERT_TRUE(WaitFor([&] { return Log().find("KEYS READY") != std::string::npos; }, kStartTimeout))
      << "the probe did not start in xterm";
  // Focus follows the pointer: no window manager runs.
  RunToSuccess({"xdotool", "search", "--sync", "--onlyvisible", "--class", "xterm"}, kToolBound);
  RunToSuccess({"xdotool", "mousemove", "100", "100"}, kToolBound);
  RunToSuccess({"xdotool", "key", "--delay", "50", "x", "alt+a", "alt+x", "ctrl+c"}, kToolBound);
  ASSERT_TRUE(xterm_->WaitFor(kProgressTimeout)) << "the probe did not end";
  std::ifstream in(keys);
  std::vector<int> codes;
  for (int code; in >> code;) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<int>{'x', keys::Alt('a'), keys::Alt('x'), 3}));
}

}  // namespace
}  // namespace wkup::pty
