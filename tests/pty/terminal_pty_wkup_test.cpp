// The real wkup binary with and without a terminal: no escape sequence
// where there is none, an unknown or dumb terminal, the title's fade
// steps, and the bell of a full box.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pty/data_dir.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/pty/terminal_pty_probe.h"

namespace wkup::pty {
namespace {

struct PlainRun {
  std::string out;
  int status = -1;
};

// Runs wkup with standard output into a pipe, standard input from
// /dev/null or from a terminal, and no terminal for standard error either.
PlainRun RunWithoutTerminal(const std::string& cwd, std::vector<std::string> args, bool ttyInput) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  int master = -1, slave = -1;
  if (ttyInput) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int in = ttyInput ? slave : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv = {const_cast<char*>(WKUP_BINARY)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (ttyInput) close(slave);
  PlainRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  waitpid(pid, &run.status, 0);
  if (ttyInput) close(master);
  return run;
}

TEST(WkupWithoutTerminal, WritesNoEscapeSequence) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"WKUP0700", "CALL"}, false}, {{"WKUP0700", "CALL"}, true}, {{}, false}, {{}, true}};
  for (const auto& [args, ttyInput] : cases) {
    PlainRun run = RunWithoutTerminal(dir.path, args, ttyInput);
    SCOPED_TRACE(std::string(args.empty() ? "interactive" : "call run") + (ttyInput ? ", tty input" : ""));
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << Printable(run.out);
    EXPECT_EQ(WEXITSTATUS(run.status) == 0, !args.empty()) << run.out;  // interactive use needs a terminal
  }
}

TEST(WkupUnknownTerminal, SaysSoAndWritesNoEscapeSequence) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  options.term = "no-such-terminal";
  Session s(options);
  ASSERT_TRUE(s.WaitForExit(milliseconds(10000)));
  EXPECT_EQ(s.ExitCode(), 1);
  EXPECT_TRUE(s.ScreenContains("unknown terminal type \"no-such-terminal\"")) << s.ScreenText();
  EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << Printable(s.Output());
}

TEST(WkupDumbTerminal, IsRefusedWithTheReasonAndAStillRunsACallRun) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  struct Case {
    const char* term;
    const char* reason;
  };
  for (const Case& c : {Case{"dumb", "cannot move the cursor"}, Case{"vt100", nullptr}}) {
    SCOPED_TRACE(c.term);
    Options options;
    options.argv = {WKUP_BINARY};
    options.cwd = dir.path;
    options.term = c.term;
    Session s(options);
    if (c.reason == nullptr) {  // vt100 moves the cursor and has reverse video
      EXPECT_TRUE(s.WaitForText("Main Menu", milliseconds(40000))) << s.ScreenText();
      continue;
    }
    ASSERT_TRUE(s.WaitForExit(milliseconds(10000)));
    EXPECT_EQ(s.ExitCode(), 1);
    EXPECT_TRUE(
        s.ScreenContains(std::string("wkup: cannot use the terminal: the terminal type \"dumb\" ") + c.reason))
        << s.ScreenText();
    EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << Printable(s.Output());
  }
  Options call;
  call.argv = {WKUP_BINARY, "WKUP0700", "CALL"};
  call.cwd = dir.path;
  call.term = "dumb";
  Session s(call);
  ASSERT_TRUE(s.WaitForExit(milliseconds(10000)));
  EXPECT_EQ(s.ExitCode(), 0) << s.ScreenText();
}

// The real wkup, interactive, in the data directory dir.
Options WkupIn(const TempDir& dir) {
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  return options;
}

TEST(WkupTitle, EveryFadeStepRedefinesTheColoursAndTheEndGivesThemBack) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Session s(WkupIn(dir));
  const std::vector<int> expected = TitleWhites();
  auto whites = [&] {
    std::vector<int> seen;
    for (const PaletteSet& set : PaletteSets(s.Output()))
      if (set.slot == 15) seen.push_back(set.rgb[0]);
    return seen;
  };
  ASSERT_TRUE(s.WaitUntil([&] { return whites().size() >= expected.size(); }, milliseconds(30000)))
      << whites().size() << " of " << expected.size() << " steps";
  EXPECT_EQ(whites(), expected);
  std::vector<std::size_t> steps = PaletteStepBytes(s.Output());
  EXPECT_LE(*std::max_element(steps.begin(), steps.end()), 600u);
  // Every fade step repaints in xterm; the first colours come with the first drawing.
  int white = 0;
  for (const PaletteSet& set : PaletteSets(s.Output())) {
    if (set.slot == 15 && white++ > 0) {
      EXPECT_GT(CursorPositionAt(s.Output(), set.offset + set.length), 0u) << "step " << white;
    }
  }
  s.Settle(milliseconds(200));
  EXPECT_FALSE(s.Exited());
  s.Signal(SIGTERM);
  ASSERT_TRUE(s.WaitForExit());
  // terminfo's reset, then the colours the terminal answered (st ignores the reset).
  EXPECT_TRUE(EndsWith(s.Output(), kXtermOc + s.OwnColours()))
      << Printable(s.Output().substr(s.Output().size() - std::min<std::size_t>(s.Output().size(), 600)));
  EXPECT_EQ(whites().size(), expected.size() + 1);  // nothing more was faded; white given back
}

// In a real terminal the character that fills a box is drawn before the
// bell rings, not after it.
TEST(WkupBell, AFullBoxRingsAfterItsLastCharacterIsDrawn) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Session s(WkupIn(dir));
  auto cursorAt = [&s](int row, int column) {
    return [&s, row, column] { return s.GetCursor().row == row && s.GetCursor().column == column; };
  };
  // The main menu, after the title (about 7.5 s, longer under load).
  ASSERT_TRUE(
      s.WaitUntil([&] { return cursorAt(19, 18)() && s.RowText(1).find("Main Menu") != std::string::npos; },
                  milliseconds(40000)))
      << s.ScreenText();
  s.Send("A");
  ASSERT_TRUE(s.WaitUntil(cursorAt(10, 28), milliseconds(10000))) << s.ScreenText();
  s.Send(std::string(29, 'x'));
  ASSERT_TRUE(s.WaitUntil(cursorAt(10, 57), milliseconds(10000))) << s.ScreenText();
  s.Settle();
  const std::size_t before = s.Output().size();
  s.Send("y");
  s.Settle();
  const std::string after = s.Output().substr(before);
  ASSERT_NE(after.find('\a'), std::string::npos) << Printable(after);
  EXPECT_LT(after.find('y'), after.find('\a')) << Printable(after);
  s.Signal(SIGTERM);
  EXPECT_TRUE(s.WaitForExit());
}

}  // namespace
}  // namespace wkup::pty
