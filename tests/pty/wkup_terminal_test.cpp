// The real wkup in a pseudo-terminal where the terminal itself is the
// subject: what stays readable on it after the program has ended (the
// error message, a call run's command output and failure lines), a write
// past the file-size limit, 24 rows and 25, the notice, and the Linux
// console, which has no alternate screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pty/data_dir.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/support/test_env.h"

namespace wkup::pty {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr milliseconds kRunTimeout{40000};  // the title takes about 7.5 s, longer under load

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// The first row at or below from that starts with head, or 0.
int RowStartingWith(const Session& s, const std::string& head, int from = 1) {
  for (int row = from; row <= s.Rows(); ++row)
    if (StartsWith(s.RowText(row), head)) return row;
  return 0;
}

std::string Dump(const Session& s) { return "\n" + s.ScreenText(); }

// Back on the normal screen with the cursor shown.
void ExpectTerminalGivenBack(const Session& s) {
  EXPECT_FALSE(s.AltScreen());
  EXPECT_TRUE(s.GetCursor().visible);
}

struct MissingFile {
  const char* file;
  const char* name;  // of the case
};

void PrintTo(const MissingFile& missing, std::ostream* out) { *out << missing.file; }

class WkupErrorMessage : public ::testing::TestWithParam<MissingFile> {};

TEST_P(WkupErrorMessage, StaysOnTheTerminalAboveTheReasonAfterTheEnd) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  fs::remove(fs::path(dir.path) / GetParam().file);
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  Session s(options);
  ASSERT_TRUE(s.WaitForExit(kRunTimeout)) << Dump(s);
  EXPECT_EQ(s.ExitCode(), 1);
  ExpectTerminalGivenBack(s);
  int message = RowStartingWith(s, "Error 10001 Unable to Open Config File");
  ASSERT_NE(message, 0) << Dump(s);
  EXPECT_EQ(s.RowText(message).find_last_not_of(' '),
            std::string("Error 10001 Unable to Open Config File").size() - 1);
  std::string reason = s.RowText(message + 1);
  EXPECT_TRUE(StartsWith(reason, "wkup: ")) << Dump(s);
  EXPECT_NE(reason.find(GetParam().file), std::string::npos) << Dump(s);
}

INSTANTIATE_TEST_SUITE_P(Files, WkupErrorMessage,
                         ::testing::Values(MissingFile{"config.dat", "BeforeTheTitle"},
                                           MissingFile{"brenvale.ovl", "WithThePaletteBlack"}),
                         [](const ::testing::TestParamInfo<MissingFile>& c) { return std::string(c.param.name); });

// A voice program that tells the terminal mode it runs in, writes two lines
// and fails.
constexpr const char* kTalkingZfax = R"(#!/bin/sh
if stty -a | grep -Eq '(^| )icanon( |$)'; then mode=normal; else mode=raw; fi
printf 'zfax calls %s in %s mode\nsecond line of %s\n' "$3" "$mode" "$3"
exit 3
)";

TEST(WkupCallRun, TheCommandsOutputAndTheFailureLinesStayLegibleAfterTheEnd) {
  TempDir dir, voice;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  std::ofstream(dir.path + "/config.dat") << voice.path << "\r\n";
  std::string zfax = voice.path + "/zfax";
  std::ofstream(zfax) << kTalkingZfax;
  fs::permissions(zfax, fs::perms::owner_all);
  testing::WriteFileBytes(dir.path + "/wkupinfo.dat", testing::MakeRecord("ANN", "555-0100", "0700") +
                                                          testing::MakeRecord("BOB", "555-0200", "0815") +
                                                          testing::MakeRecord("CAL", "555-0300", "0700"));
  Options options;
  options.argv = {WKUP_BINARY, "WKUP0700", "CALL"};
  options.cwd = dir.path;
  Session s(options);
  ASSERT_TRUE(s.WaitForExit(kRunTimeout)) << Dump(s);
  EXPECT_EQ(s.ExitCode(), 2);
  ExpectTerminalGivenBack(s);
  int row = 0;
  for (const auto& [record, phone] : {std::pair{1, "555-0100"}, std::pair{3, "555-0300"}}) {
    SCOPED_TRACE(phone);
    // Each line from column 1: the command ran in the terminal's normal modes.
    row = RowStartingWith(s, std::string("zfax calls ") + phone + " in normal mode", row + 1);
    ASSERT_NE(row, 0) << Dump(s);
    EXPECT_TRUE(StartsWith(s.RowText(row + 1), std::string("second line of ") + phone)) << Dump(s);
    EXPECT_TRUE(StartsWith(s.RowText(row + 2), "wkup: call for record " + std::to_string(record) + " failed: "))
        << Dump(s);
    row += 2;
  }
}

// A write past the limit: the add's record, the purge's temporary file.
struct LimitCase {
  const char* name;
  const char* keys;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class WkupFileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(WkupFileSizeLimit, AWritePastTheLimitFailsWithItsReasonAndGivesTheTerminalBack) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  const std::string records =
      testing::MakeRecord("ANN", "555-0100", "0700") + testing::MakeRecord("deleted", "deleted", "0700");
  testing::WriteFileBytes(dir.path + "/wkupinfo.dat", records);
  Options options;
  // The limit as a shell sets it; SIGXFSZ keeps the action the test has, the default.
  options.argv = {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\"", WKUP_BINARY};
  options.cwd = dir.path;
  Session s(options);
  ASSERT_TRUE(s.WaitUntil([&] { return s.RowText(1).find("Main Menu") != std::string::npos; }, kRunTimeout))
      << Dump(s);
  s.Send(GetParam().keys);
  ASSERT_TRUE(s.WaitForExit(kRunTimeout)) << Dump(s);
  EXPECT_EQ(s.TermSignal(), 0);
  EXPECT_EQ(s.ExitCode(), 1);
  ExpectTerminalGivenBack(s);
  EXPECT_NE(RowStartingWith(s, "wkup: "), 0) << Dump(s);
  EXPECT_TRUE(s.ScreenContains("File too large")) << Dump(s);
  EXPECT_EQ(testing::ReadFileBytes(dir.path + "/wkupinfo.dat"), records);
  EXPECT_FALSE(fs::exists(dir.path + "/tempfile.tmp"));
}

// The add writes its record after the last box.
INSTANTIATE_TEST_SUITE_P(Writes, WkupFileSizeLimit,
                         ::testing::Values(LimitCase{"Add", "aBOB\r\r\r\r\r555-0200\r0800\r"},
                                           LimitCase{"Purge", "p"}),
                         [](const ::testing::TestParamInfo<LimitCase>& c) { return std::string(c.param.name); });

// Every cell as drawn: character, colours and attributes.
std::vector<std::string> ScreenLook(const Session& s) {
  std::vector<std::string> look;
  for (int row = 1; row <= s.Rows(); ++row)
    for (int column = 1; column <= s.Columns(); ++column) {
      Cell c = s.CellAt(row, column);
      look.push_back(Utf8(c.ch) + " " + std::to_string(c.fg.r) + "," + std::to_string(c.fg.g) + "," +
                     std::to_string(c.fg.b) + (c.fg.isDefault ? "d" : "") + " on " + std::to_string(c.bg.r) + "," +
                     std::to_string(c.bg.g) + "," + std::to_string(c.bg.b) + (c.bg.isDefault ? "d" : "") +
                     (c.bold ? " bold" : "") + (c.reverse ? " reverse" : ""));
    }
  return look;
}

bool AtMenu(const Session& s) {
  return s.RowText(1).find("Main Menu") != std::string::npos && s.GetCursor().row == 19 &&
         s.GetCursor().column == 18;
}

// On 24 rows as on 25: the menu, its key line on the last row, and an add
// through the form; a terminal of 24 rows leaves out row 24 of the pictures.
class WkupRows : public ::testing::TestWithParam<int> {};

TEST_P(WkupRows, TheMenuAndTheFormAreWhole) {
  const int rows = GetParam();
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  options.rows = rows;
  Session s(options);
  ASSERT_TRUE(s.WaitUntil([&] { return AtMenu(s); }, kRunTimeout)) << Dump(s);
  EXPECT_FALSE(s.ScreenContains("wkup needs")) << Dump(s);
  EXPECT_TRUE(StartsWith(s.RowText(rows), " A C D P choose   Q quit")) << Dump(s);
  std::string quit;
  for (int column = 12; column <= 17; ++column) quit += Utf8(s.CellAt(19, column).ch);
  EXPECT_EQ(quit, "Q=Quit") << Dump(s);
  EXPECT_NE(s.RowText(rows - 1).find("\u2591"), std::string::npos) << Dump(s);  // the shading above it
  for (const char* choice : {"A=Add Order", "C=Change Time", "D=Delete Order", "P=Purge Deleted"})
    EXPECT_TRUE(s.ScreenContains(choice)) << choice << Dump(s);
  s.Send("a");
  ASSERT_TRUE(s.WaitUntil([&] { return s.GetCursor().row == 10 && s.GetCursor().column == 28; }, kRunTimeout))
      << Dump(s);
  EXPECT_TRUE(StartsWith(s.RowText(rows), " Enter or Esc ends a box")) << Dump(s);
  for (const char* label : {"Name:", "Address:", "City:", "State:", "Zip:", "Telephone:", "Time:"})
    EXPECT_TRUE(s.ScreenContains(label)) << label << Dump(s);
  EXPECT_EQ(s.CellAt(10, 40).bg.index, 7) << Dump(s);  // the box in light grey
  s.Send("ann\rmain st\rtown\rst\r12345\r555-0100\r0700\r");
  ASSERT_TRUE(s.WaitUntil([&] { return AtMenu(s); }, kRunTimeout)) << Dump(s);
  EXPECT_EQ(fs::file_size(dir.path + "/wkupinfo.dat"), 105u);
  s.Send("q");
  ASSERT_TRUE(s.WaitForExit(kRunTimeout));
  EXPECT_EQ(s.ExitCode(), 0);
}

// The first title picture whole on 24 rows as on 25: its line of words,
// two rows above the last, and nothing of it on the row left out.
TEST_P(WkupRows, TheFirstTitlePictureIsWhole) {
  const int rows = GetParam();
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  options.rows = rows;
  Session s(options);
  const std::string line = "   Your telephone rings you awake, right on time.";
  ASSERT_TRUE(s.WaitUntil([&] { return StartsWith(s.RowText(22), line); }, kRunTimeout)) << Dump(s);
  EXPECT_TRUE(StartsWith(s.RowText(21), "   Wake-up Call Service")) << Dump(s);
  for (int row = 24; row <= rows; ++row) EXPECT_EQ(s.RowText(row), std::string(80, ' ')) << row << Dump(s);
  s.Signal(SIGTERM);
  ASSERT_TRUE(s.WaitForExit(kRunTimeout));
}

INSTANTIATE_TEST_SUITE_P(Terminal, WkupRows, ::testing::Values(24, 25));

// A terminal made too small and large again shows exactly what it showed.
TEST(WkupNotice, TheScreenAfterTheNoticeLooksAsBefore) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  for (const char* term : {"xterm-256color", "xterm"}) {
    SCOPED_TRACE(term);
    Options options;
    options.argv = {WKUP_BINARY};
    options.cwd = dir.path;
    options.term = term;
    Session s(options);
    ASSERT_TRUE(s.WaitUntil([&] { return AtMenu(s); }, kRunTimeout)) << Dump(s);
    s.Send("a");
    ASSERT_TRUE(s.WaitUntil([&] { return s.GetCursor().row == 10 && s.GetCursor().column == 28; }, kRunTimeout));
    s.Send("ann");
    s.Settle();
    const std::vector<std::string> before = ScreenLook(s);
    s.Resize(20, 70);
    ASSERT_TRUE(s.WaitForText("press Q to quit")) << Dump(s);
    s.Resize(25, 80);
    ASSERT_TRUE(s.WaitUntil([&] { return s.ScreenContains("Enter or Esc ends a box"); }, kRunTimeout)) << Dump(s);
    s.Settle();
    EXPECT_EQ(ScreenLook(s), before) << Dump(s);
    s.Signal(SIGTERM);
    ASSERT_TRUE(s.WaitForExit(kRunTimeout));
  }
}

// The Linux console has no alternate screen: what the program leaves is
// what the shell goes on below. Rows first to last blank on black.
bool BlankRows(const Session& s, int first, int last) {
  for (int row = first; row <= last; ++row) {
    if (s.RowText(row) != std::string(static_cast<std::size_t>(s.Columns()), ' ')) return false;
    for (int column = 1; column <= s.Columns(); ++column) {
      Cell cell = s.CellAt(row, column);
      if (cell.bg.r != 0 || cell.bg.g != 0 || cell.bg.b != 0) return false;
    }
  }
  return true;
}

// Quitting clears rows 1 to 24, and the key line of row 25 goes too: the
// shell's next line comes on the last row.
TEST(WkupLinuxConsole, QuitLeavesRows1To24BlankAndTheCursorOnTheLastRow) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  options.term = "linux";
  Session s(options);
  ASSERT_TRUE(s.WaitUntil([&] { return AtMenu(s); }, kRunTimeout)) << Dump(s);
  EXPECT_FALSE(s.AltScreen());
  ASSERT_FALSE(BlankRows(s, 1, 24));
  s.Send("q");
  ASSERT_TRUE(s.WaitForExit(kRunTimeout)) << Dump(s);
  EXPECT_EQ(s.ExitCode(), 0);
  EXPECT_TRUE(BlankRows(s, 1, 24)) << Dump(s);
  EXPECT_TRUE(BlankRows(s, 25, 25)) << "the key line left" << Dump(s);
  EXPECT_EQ(s.GetCursor().row, 25);
  EXPECT_EQ(s.GetCursor().column, 1);
  EXPECT_TRUE(s.GetCursor().visible);
}

// Ctrl+Z leaves no picture above the shell's lines, fg draws the menu anew,
// and Q leaves none above the line the shell writes after.
constexpr const char* kLinuxShell = R"(set -m
"$0"
echo "STOPPED $?"
read line
fg >/dev/null
echo "ENDED $?"
read line
)";

TEST(WkupLinuxConsole, CtrlZAndFgLeaveNoPictureUnderTheShell) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Options options;
  options.argv = {"/bin/bash", "-c", kLinuxShell, WKUP_BINARY};
  options.cwd = dir.path;
  options.term = "linux";
  Session s(options);
  ASSERT_TRUE(s.WaitUntil([&] { return AtMenu(s); }, kRunTimeout)) << Dump(s);
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitForText("STOPPED 148", kRunTimeout)) << Dump(s);
  s.Settle();
  // The shell's two lines ("[1]+ Stopped" and the script's) and its cursor below.
  const int stopped = RowStartingWith(s, "STOPPED 148");
  EXPECT_EQ(stopped, s.Rows() - 1) << Dump(s);
  EXPECT_TRUE(StartsWith(s.RowText(stopped - 1), "[1]+  Stopped")) << Dump(s);
  EXPECT_TRUE(BlankRows(s, 1, stopped - 2)) << "a picture left above the shell's lines" << Dump(s);
  s.Send("\r");
  ASSERT_TRUE(s.WaitUntil([&] { return AtMenu(s) && StartsWith(s.RowText(25), " A C D P choose"); }, kRunTimeout))
      << Dump(s);
  EXPECT_EQ(RowStartingWith(s, "STOPPED"), 0) << "drawn anew over the shell's lines" << Dump(s);
  s.Send("q");
  ASSERT_TRUE(s.WaitForText("ENDED 0", kRunTimeout)) << Dump(s);
  s.Settle();
  const int ended = RowStartingWith(s, "ENDED 0");
  EXPECT_EQ(ended, s.Rows() - 1) << Dump(s);
  EXPECT_TRUE(BlankRows(s, 1, ended - 1)) << "a picture left above the shell's line" << Dump(s);
  s.Send("\r");
  ASSERT_TRUE(s.WaitForExit(kRunTimeout));
}

}  // namespace
}  // namespace wkup::pty
