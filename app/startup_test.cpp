#include "app/startup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/failure.h"
#include "records/globals.h"
#include "tests/support/test_env.h"
#include "tests/support/unprivileged.h"

namespace wkup {
namespace {

using testing::DataDirTest;
using testing::WriteFileBytes;

TEST(CommandTail, JoinsSkipsLeadingBlanksCutsAndUpperCases) {
  const struct {
    std::vector<std::string> arguments;
    std::string tail;
  } cases[] = {
      {{"WKUP0700", "CALL"}, "WKUP0700 CALL"},
      {{"  wkup0700", "call"}, "WKUP0700 CALL"},
      {{"wkup0700", "call "}, "WKUP0700 CALL "},
      {{}, ""},
      {{"   "}, ""},
      {{"ab\rcd"}, "AB"},
      {{"caf\xC3\xA9"}, "CAF\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeCommandTail(c.arguments), c.tail);
}

class StartUpTest : public DataDirTest {
 protected:
  RunResult Run(std::vector<std::string> arguments) { return RunProgram(console, arguments); }
  bool ScreenUntouched() const {
    for (int i = 0; i < kPageBytes; ++i)
      if (console.Page(0)[i] != 0) return false;
    return true;
  }
};

TEST_F(StartUpTest, MissingConfigShowsTheMessageBeforeAnyTitle) {
  RunResult result = Run({});
  EXPECT_EQ(result.exitCode, kExitFailure);
  EXPECT_EQ(result.reason, "wkup: cannot open config.dat: No such file or directory");
  EXPECT_EQ(console.TextAt(1, 1, 40), "Error 10001 Unable to Open Config File  ");
  EXPECT_EQ(console.AttrAt(1, 1), 0x07);
  EXPECT_EQ(console.Cursor().row, 2);
  EXPECT_EQ(console.Cursor().column, 1);
}

TEST_F(StartUpTest, UnusableConfigEndsWithoutAMessage) {
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"empty file", "", "wkup: cannot read config.dat: the file is empty"},
      {"blank line", "    \r\n/opt\r\n",
       "wkup: config.dat: the first line names no directory of the voice program"},
      {"empty line", "\r\n/opt\r\n", "wkup: config.dat: the first line names no directory of the voice program"},
  };
  for (const auto& c : cases) {
    ResetGlobals();
    InstallPlainImages();
    WriteFileBytes("config.dat", c.bytes);
    RunResult result = Run({"WKUP0700", "CALL"});
    EXPECT_EQ(result.exitCode, kExitFailure) << c.what;
    EXPECT_EQ(result.reason, c.reason) << c.what;
    EXPECT_TRUE(ScreenUntouched()) << c.what << ": not even the title";
    EXPECT_FALSE(std::filesystem::exists("wkupinfo.dat")) << c.what;
  }
}

// An operator who could not write the orders typed a whole order before
// being told; one not yet in the directory's group was not told why.
TEST_F(StartUpTest, AnOrderFileThatCannotBeWrittenIsSaidBeforeAnyForm) {
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    bool exists;
    mode_t fileMode, dirMode;
    gid_t dirGroup;  // as root only
    std::string reason;
  } cases[] = {
      {"a read-only order file", true, 0444, 0555, 0, "wkup: cannot write wkupinfo.dat: Permission denied"},
      {"no order file, a read-only directory", false, 0, 0555, 0,
       "wkup: cannot write wkupinfo.dat: Permission denied"},
      {"the directory of a group this user is not in", false, 0, 0555, 64110,
       "wkup: cannot write wkupinfo.dat: Permission denied; the data directory belongs to group 64110, which is "
       "not one of this user's groups (a new member of the group logs in again first)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dirGroup != 0 && !root) continue;
    ResetGlobals();
    InstallPlainImages();
    std::filesystem::remove("wkupinfo.dat");
    if (c.exists) {
      WriteFileBytes("wkupinfo.dat", testing::MakeRecord("ANN", "555-0100", "0700"));
      std::filesystem::permissions("wkupinfo.dat", static_cast<std::filesystem::perms>(c.fileMode));
    }
    if (c.dirGroup != 0) {
      ASSERT_EQ(chown(".", static_cast<uid_t>(-1), c.dirGroup), 0);
    }
    std::filesystem::permissions(".", static_cast<std::filesystem::perms>(c.dirMode));
    RunResult result;
    {
      testing::Unprivileged unprivileged;
      result = Run({});
    }
    std::filesystem::permissions(".", std::filesystem::perms::owner_all);
    EXPECT_EQ(result.exitCode, kExitFailure);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_TRUE(ScreenUntouched()) << "no title, no menu, no form";
  }
}

TEST_F(StartUpTest, UnreadableConfigEndsWithItsReason) {
  WriteFileBytes("config.dat", "/opt\r\n");
  std::filesystem::permissions("config.dat", std::filesystem::perms::none);
  testing::Unprivileged unprivileged;
  RunResult result = Run({});
  EXPECT_EQ(result.exitCode, kExitFailure);
  EXPECT_EQ(result.reason, "wkup: cannot open config.dat: Permission denied");
  EXPECT_TRUE(ScreenUntouched());
}

// The call run needs no menu picture; interactive use does. So a missing
// wkupmain.ovl tells which use a tail selected.
TEST_F(StartUpTest, CallAfterPositionEightSelectsTheCallRun) {
  const struct {
    std::vector<std::string> arguments;
    bool callRun;
    std::string callKey;
  } cases[] = {
      {{"WKUP0700", "CALL"}, true, "WKUP0700 CAL"},
      {{"  wkup0700", "call"}, true, "WKUP0700 CAL"},
      {{"ABCDEFGCALL"}, false, ""},               // position 8
      {{"ABCDEFGHCALL"}, true, "ABCDEFGHCALL"},   // position 9
      {{"CALL", "WKUP0700", "CALL"}, false, ""},  // only the first counts
      {{}, false, ""},
      {{"WKUP0700"}, false, ""},
  };
  for (const auto& c : cases) {
    ResetGlobals();
    InstallPlainImages();
    std::filesystem::remove("wkupmain.ovl");
    RunResult result = Run(c.arguments);
    if (c.callRun) {
      EXPECT_EQ(result.exitCode, kExitOk) << result.reason;
      EXPECT_EQ(G.CallKey, c.callKey);
    } else {
      EXPECT_EQ(result.exitCode, kExitFailure);
      EXPECT_EQ(result.reason, "wkup: cannot open wkupmain.ovl: No such file or directory");
      EXPECT_EQ(console.TextAt(1, 1, 39), "Error 10001 Unable to Open Config File ");
    }
  }
}

TEST_F(StartUpTest, ConfigIsReadOnceIntoProgramDir) {
  InstallPlainImages();
  WriteFileBytes("config.dat", "  /srv/wkup/voice  \r\nignored\r\n");
  Run({"WKUP0700", "CALL"});
  EXPECT_EQ(G.ProgramDir, "/srv/wkup/voice/");
  EXPECT_EQ(G.CommandTail, "WKUP0700 CALL");
}

}  // namespace
}  // namespace wkup
