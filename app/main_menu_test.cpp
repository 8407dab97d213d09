#include "app/main_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/failure.h"
#include "console/keys.h"
#include "records/record_file.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using namespace keys;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class MainMenuTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    InstallPlainImages();
  }

  // Runs the menu and returns the exit code of a quit, or -1 when it returned.
  int RunMenu() {
    try {
      MainMenu();
    } catch (const ProgramExit& exit) {
      return exit.code;
    }
    return -1;
  }
};

void ExpectQuitPrompt(const Console& c) {
  EXPECT_EQ(c.TextAt(19, 12, 6), "Q=Quit");
  EXPECT_EQ(c.AttrAt(19, 12), 0x1C);
  for (int column = 13; column <= 17; ++column) EXPECT_EQ(c.AttrAt(19, column), 0x1E);
  EXPECT_EQ(c.TextAt(19, 18, 1), "M");
  EXPECT_EQ(c.Cursor().row, 19);
  EXPECT_EQ(c.Cursor().column, 18);
}

TEST_F(MainMenuTest, ShowsTheMenuPictureAndTheQuitPrompt) {
  SetColors(7, 0);
  ClearScreen();
  int waits = 0;
  backend.OnKeyWait([&](const Console& c) {
    if (waits++ > 0) return;
    EXPECT_EQ(c.TextAt(1, 1, 80), std::string(80, 'M'));
    EXPECT_EQ(c.TextAt(19, 1, 11), std::string(11, 'M'));
    ExpectQuitPrompt(c);
  });
  backend.Type("q");
  RunMenu();
  EXPECT_EQ(waits, 1);
}

struct ChoiceCase {
  const char* name;
  std::string keys;  // the choice and what the operation then reads
  int row, column;
  std::string trace;  // what the operation leaves there
  uint8_t attribute;
};

class MainMenuChoice : public MainMenuTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MainMenuChoice, RunsItsOperationAndReturns) {
  const ChoiceCase& c = GetParam();
  backend.Type(c.keys);
  EXPECT_EQ(RunMenu(), -1);
  EXPECT_EQ(console.TextAt(c.row, c.column, static_cast<int>(c.trace.size())), c.trace);
  EXPECT_EQ(console.AttrAt(c.row, c.column), c.attribute);
  EXPECT_EQ(backend.KeyWaits(), static_cast<int>(c.keys.size()));
}

// The purge box takes the colours the menu leaves: 14 on 1.
const ChoiceCase kChoices[] = {
    {"a", "a\r\r\r\r\r\r\r", 11, 31, std::string(27, ' '), 0x70},
    {"A", "A\r\r\r\r\r\r\r", 11, 31, std::string(27, ' '), 0x70},
    {"c", "c\r", 19, 20, "EDIT MODE", 0x1C},
    {"C", "C\r", 19, 20, "EDIT MODE", 0x1C},
    {"d", "d\r", 14, 35, "SEARCHING...", 0x1E},
    {"D", "D\r", 14, 35, "SEARCHING...", 0x1E},
    {"p", "p", 14, 30, " Purging Records", 0x1E},
    {"P", "P", 14, 30, " Purging Records", 0x1E},
};

INSTANTIATE_TEST_SUITE_P(Keys, MainMenuChoice, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& p) { return std::string(p.param.name); });

TEST_F(MainMenuTest, AddAppendsARecord) {
  backend.Type("aAnn\r\r\r\r\r\r0600\r");
  RunMenu();
  EXPECT_EQ(ReadFileBytes(kRecordFileName), MakeRecord("Ann", "", "0600"));
}

TEST_F(MainMenuTest, PurgeRemovesDeletedOrders) {
  std::string live = MakeRecord("Ann", "1", "0600");
  WriteFileBytes(kRecordFileName, live + MakeRecord("deleted", "deleted", "0700") + live);
  backend.Type("p");
  RunMenu();
  EXPECT_EQ(ReadFileBytes(kRecordFileName), live + live);
}

class MainMenuQuit : public MainMenuTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MainMenuQuit, ClearsInGreyOnBlackAndEndsWithZero) {
  backend.Type(GetParam());
  EXPECT_EQ(RunMenu(), 0);
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(console.TextAt(row, 1, 80), std::string(80, ' ')) << row;
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(console.AttrAt(row, column), 0x07);
  }
  EXPECT_EQ(console.TextAt(25, 1, 80), std::string(80, 'M'));
  EXPECT_EQ(console.AttrAt(25, 1), 0x17);
  EXPECT_EQ(console.Attribute(), 0x07);
  EXPECT_EQ(console.Cursor().row, 1);
  EXPECT_EQ(console.Cursor().column, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, MainMenuQuit, ::testing::Values("q", "Q"));

TEST_F(MainMenuTest, OtherKeysRedrawThePromptWithoutReloading) {
  int waits = 0;
  backend.OnKeyWait([&](const Console& c) {
    if (waits++ == 0) {
      // Marks that a reload of the picture would wipe out.
      console.MutablePage(0)[0] = 'Z';
      for (int column = 12; column <= 17; ++column) console.MutablePage(0)[2 * (18 * 80 + column - 1)] = 'z';
      return;
    }
    EXPECT_EQ(c.CharAt(1, 1), 'Z') << "wait " << waits;
    ExpectQuitPrompt(c);
  });
  backend.Keys({kEnter, kEsc, ' ', 'x', '1', F(1), kUp, kDelete, Alt('a'), Alt('q'), 'q'});
  EXPECT_EQ(RunMenu(), 0);
  EXPECT_EQ(waits, 11);
}

TEST_F(MainMenuTest, KeyTypedAheadIsTakenAtOnce) {
  console.PushKey("q");
  EXPECT_EQ(RunMenu(), 0);
  EXPECT_EQ(backend.KeyWaits(), 0);
}

TEST_F(MainMenuTest, EachEntryDrawsTheWholeMenuAgain) {
  backend.Type("c\r");
  RunMenu();
  ASSERT_EQ(console.TextAt(19, 20, 9), "EDIT MODE");
  bool seen = false;
  backend.OnKeyWait([&](const Console& c) {
    seen = true;
    EXPECT_EQ(c.TextAt(19, 20, 9), std::string(9, 'M'));
    EXPECT_EQ(c.TextAt(10, 21, 26), std::string(26, 'M'));
  });
  backend.Type("q");
  RunMenu();
  EXPECT_TRUE(seen);
}

TEST_F(MainMenuTest, LeavesTheCursorAsThePreviousScreenDid) {
  SetCursorShape(0, 13);
  backend.Type("q");
  backend.OnKeyWait([&](const Console& c) { EXPECT_FALSE(c.Cursor().visible); });
  RunMenu();
}

TEST_F(MainMenuTest, MissingMenuPictureIsFileNotFound) {
  std::filesystem::remove("wkupmain.ovl");
  try {
    MainMenu();
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
  }
}

}  // namespace
}  // namespace wkup
