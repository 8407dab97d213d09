// How the probe gives a pseudo-terminal back: at a signal, a stop and its
// continue, Ctrl+Z in a user's shell, quit and failure.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/pty/terminal_pty_probe.h"

namespace wkup::pty {
namespace {

class ProbeSignals : public ::testing::TestWithParam<int> {};

TEST_P(ProbeSignals, RestoreTheTerminalThenEndByTheSignal) {
  auto s = StartProbe("xterm-256color");
  s->Send("b");
  s->Settle();
  s->Signal(GetParam());
  ASSERT_TRUE(s->WaitForExit());
  EXPECT_EQ(s->TermSignal(), GetParam());
  EXPECT_TRUE(
      EndsWith(s->Output(), std::string(kXtermRmcup) + "\x1b[23;0;0t" + kCnorm + kXtermOc + s->OwnColours()))
      << Printable(Tail(*s));
  EXPECT_NE(Tail(*s).find("\x1b[2 q"), std::string::npos);  // cursor style reset
  ExpectTerminalGivenBack(*s);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProbeSignals, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT));

// The first child of a process, or -1.
pid_t ChildOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// A shell with job control runs the probe as its foreground job, as a
// user's shell does; after the stop it reads a line, then continues the
// probe with fg.
constexpr const char* kStopAndContinue = R"(set -m
"$0" cells
echo "STOPPED $?"
read line
echo "READ <$line>"
fg >/dev/null
echo "ENDED $?"
)";

TEST(ProbeStop, AStopGivesTheTerminalBackAndTheContinueRedrawsEverything) {
  Options options;
  options.argv = {"/bin/bash", "-c", kStopAndContinue, WKUP_TERMINAL_PROBE};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("CELLS READY")) << s.ScreenText();
  s.Send("bpp");  // a block cursor, the palette at level 64
  ASSERT_TRUE(s.WaitUntil([&] {
    std::vector<PaletteSet> sets = PaletteSets(s.Output());
    return s.GetCursor().shape == Cursor::kBlock && !sets.empty() && sets.back().rgb == ScaledVga(15, 64);
  }));
  s.Settle();
  pid_t probe = ChildOf(s.Pid());
  ASSERT_GT(probe, 0);
  std::size_t mark = s.Output().size();
  ASSERT_EQ(kill(probe, SIGTSTP), 0);
  ASSERT_TRUE(s.WaitForText("STOPPED 148")) << s.ScreenText();
  std::string stop = s.Output().substr(mark);
  for (const char* restore : {kXtermRmcup, kCnorm, kXtermOc, "\x1b[2 q", "\x1b[?1l", "\x1b[?1036l"})
    EXPECT_NE(stop.find(restore), std::string::npos) << Printable(restore) << " in " << Printable(stop);
  EXPECT_FALSE(s.AltScreen());
  EXPECT_TRUE(s.GetCursor().visible);
  mark = s.Output().size();
  s.Send("typed\r");
  // Read back from the output: fg may bring the probe's screen back at once.
  ASSERT_TRUE(s.WaitUntil([&] { return s.Output().find("READ <typed>", mark) != std::string::npos; }))
      << Printable(s.Output().substr(mark));
  EXPECT_EQ(s.Output().find("typed\r\nREAD", mark), mark) << "echoed in the terminal's normal modes";
  ASSERT_TRUE(s.WaitUntil([&] { return s.AltScreen() && s.ScreenContains("CELLS READY"); })) << s.ScreenText();
  s.Settle();
  std::string redraw = s.Output().substr(mark);
  std::vector<PaletteSet> sets = PaletteSets(redraw);
  ASSERT_EQ(sets.size(), 16u) << Printable(redraw);
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(sets[static_cast<std::size_t>(pc)].rgb, ScaledVga(pc, 64)) << pc;
  EXPECT_NE(redraw.find("\x1b[1 q"), std::string::npos) << "block cursor style";
  EXPECT_NE(redraw.find("\x1b[?1036h"), std::string::npos) << "meta sends escape";
  EXPECT_EQ(s.GetCursor().shape, Cursor::kBlock);
  EXPECT_TRUE(s.GetCursor().visible);
  EXPECT_EQ(s.CellAt(4, 29).ch, U'O');
  s.Send("q");
  ASSERT_TRUE(s.WaitForText("ENDED 0")) << s.ScreenText();
}

// The user's shell around the probe: lines before it, Ctrl+Z, a line at the
// prompt, fg, quit, and a line after.
constexpr const char* kSuspendAndResume = R"(set -m
echo "FIRST LINE"
echo "SECOND LINE"
"$0" cells
echo "STOPPED $?"
read line
fg >/dev/null
echo "ENDED $?"
read line
)";

TEST(ProbeStop, CtrlZSuspendsAndTheShellsLinesStayAfterFgAndQuit) {
  Options options;
  options.argv = {"/bin/bash", "-c", kSuspendAndResume, WKUP_TERMINAL_PROBE};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("CELLS READY")) << s.ScreenText();
  s.Settle();
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitForText("STOPPED 148")) << s.ScreenText();
  EXPECT_FALSE(s.AltScreen());
  EXPECT_EQ(s.RowText(1).substr(0, 10), "FIRST LINE") << s.ScreenText();
  s.Send("\r");
  ASSERT_TRUE(s.WaitUntil([&] { return s.AltScreen() && s.ScreenContains("CELLS READY"); })) << s.ScreenText();
  s.Settle();
  EXPECT_EQ(s.CellAt(4, 29).ch, U'O');  // drawn anew
  s.Send("q");
  ASSERT_TRUE(s.WaitForText("ENDED 0")) << s.ScreenText();
  // Each line below the one before: nothing written over.
  EXPECT_EQ(s.RowText(1).substr(0, 10), "FIRST LINE") << s.ScreenText();
  EXPECT_EQ(s.RowText(2).substr(0, 11), "SECOND LINE") << s.ScreenText();
  int stopped = 0, ended = 0;
  for (int row = 1; row <= s.Rows(); ++row) {
    if (s.RowText(row).find("STOPPED 148") != std::string::npos) stopped = row;
    if (s.RowText(row).find("ENDED 0") != std::string::npos) ended = row;
  }
  EXPECT_GE(stopped, 3) << s.ScreenText();
  EXPECT_GT(ended, stopped) << s.ScreenText();
  s.Send("\r");
}

// Where the terminal has no suspend character Ctrl+Z is a key like others.
TEST(ProbeStop, WithoutASuspendCharacterCtrlZIsAKey) {
  TempDir dir;
  std::string log = dir.path + "/keys.log";
  Options options;
  options.argv = {"/bin/sh", "-c", "stty susp undef && exec \"$0\" keys \"$1\"", WKUP_TERMINAL_PROBE, log};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("KEYS READY")) << s.ScreenText();
  s.Send("\x1a\x03");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(LoggedKeys(log), (std::vector<int>{26, 3}));
}

TEST(ProbeEnds, QuitAndFailureGiveTheTerminalBack) {
  const std::pair<const char*, int> cases[] = {{"q", 0}, {"f", 1}};
  for (const auto& [key, code] : cases) {
    auto s = StartProbe("xterm-256color");
    s->Send(key);
    ASSERT_TRUE(s->WaitForExit());
    EXPECT_EQ(s->ExitCode(), code);
    ExpectTerminalGivenBack(*s);
  }
}

}  // namespace
}  // namespace wkup::pty
