#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"
#include "records/globals.h"
#include "screens/form_test_env.h"
#include "screens/screens.h"

namespace wkup {
namespace {

using namespace keys;
using testing::FormTest;
using testing::MakeRecord;

std::string Shown(const std::string& name) { return name + std::string(30 - name.size(), ' '); }

class EditModeTest : public FormTest {};

TEST_F(EditModeTest, ChangesOnlyTheWakeTimeOfTheAcceptedRecord) {
  std::string other = MakeRecord("Ann", "1", "0600", "a", "b", "c", "d");
  WriteRecords({other, MakeRecord("John Smith", "555-0100", "0700", "12 High", "Town", "il", "62704")});
  backend.Type("jOhN sMiTh\ry0815\r");
  EditRecord();
  EXPECT_EQ(RecordFile(), other + MakeRecord("John Smith", "555-0100", "0815", "12 High", "Town", "il", "62704"));
  EXPECT_EQ(confirmed, (std::vector<std::string>{Shown("JOHN SMITH")}));
}

TEST_F(EditModeTest, TimeBoxStartsEmptyOverTheShownTime) {
  WriteRecords({MakeRecord("Ann", "1", "0600")});
  bool seen = false;
  backend.OnKeyWait([&](const Console& c) {
    if (seen || c.Cursor().row != 15) return;  // the first key of the time box
    seen = true;
    EXPECT_EQ(c.TextAt(15, 28, 4), "    ");
    for (int column = 28; column <= 31; ++column) EXPECT_EQ(c.AttrAt(15, column), 0x70);
    EXPECT_EQ(c.TextAt(19, 20, 33), testing::kConfirmPrompt);
    EXPECT_TRUE(c.Cursor().visible);
  });
  backend.Type("ann\ry\r");
  EditRecord();
  EXPECT_TRUE(seen);
  EXPECT_EQ(RecordFile(), MakeRecord("Ann", "1", "    "));
}

TEST_F(EditModeTest, EscEndsTheNameAndTheTime) {
  WriteRecords({MakeRecord("Ann", "1", "0600")});
  backend.Type("an");
  backend.Key(kLeft);
  backend.Type("nn");
  backend.Key(kEsc);
  backend.Type("y7");
  backend.Key(kEsc);
  EditRecord();
  EXPECT_EQ(RecordFile(), MakeRecord("Ann", "1", "7"));
}

TEST_F(EditModeTest, RefuseFirstAcceptSecondLeavesTheThirdUnseen) {
  std::vector<std::string> records = {MakeRecord("Bob", "1", "0100"), MakeRecord("bob", "2", "0200"),
                                      MakeRecord("BOB", "3", "0300")};
  WriteRecords(records);
  backend.Type("bob\rny0999\r");
  EditRecord();
  EXPECT_EQ(RecordFile(), records[0] + MakeRecord("bob", "2", "0999") + records[2]);
  EXPECT_EQ(confirmed.size(), 2u);
  // The screen saved at the second match was the first confirmation screen.
  EXPECT_EQ(console.TextAt(14, 36, 14), "1             ");
  EXPECT_EQ(console.TextAt(19, 20, 33), testing::kConfirmPrompt);
}

TEST_F(EditModeTest, FirstAcceptanceRestoresTheSearchScreen) {
  WriteRecords({MakeRecord("Ann", "1", "0600")});
  backend.Type("ann\ry1234\r");
  EditRecord();
  EXPECT_EQ(console.TextAt(10, 21, 26), " Enter Name To Search for ");
  EXPECT_EQ(console.TextAt(12, 28, 3), "ann");
  EXPECT_EQ(console.TextAt(15, 28, 4), "    ");
  EXPECT_TRUE(console.Cursor().visible);
}

// Another process changes the accepted order while the new time is typed:
// a change of another field is kept; an order deleted meanwhile stays as
// deleted, without the new time.
TEST_F(EditModeTest, KeepsAChangeMadeElsewhereWhileTheTimeIsTyped) {
  const struct {
    const char* what;
    std::string elsewhere;  // record 2 as the other process leaves it
    std::string after;      // record 2 afterwards
    const char* notice;     // the key that ends the notice that the order is gone
  } cases[] = {
      {"address changed", MakeRecord("Ann", "2", "0600", "New St"), MakeRecord("Ann", "2", "0900", "New St"), ""},
      {"deleted", MakeRecord("deleted", "deleted", "0600"), MakeRecord("deleted", "deleted", "0600"), " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRecords({MakeRecord("Ann", "1", "0600"), MakeRecord("Ann", "2", "0600")});
    bool changed = false;
    backend.OnKeyWait([&](const Console& screen) {
      if (changed || screen.Cursor().row != 15) return;
      changed = true;
      OverwriteRecord(2, c.elsewhere);
    });
    backend.Type(std::string("ann\rny0900\r") + c.notice);
    EditRecord();
    ASSERT_TRUE(changed);
    EXPECT_EQ(RecordFile(), MakeRecord("Ann", "1", "0600") + c.after);
  }
}

// An order deleted by another operator while the new time is typed: edit
// mode says so, over the restored search screen, and waits for a key.
TEST_F(EditModeTest, SaysTheOrderIsGoneWhenItWasDeletedMeanwhile) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"deleted", MakeRecord("deleted", "deleted", "0600")},
      {"the file cut short", ""},
  };
  for (const auto& [what, elsewhere] : cases) {
    SCOPED_TRACE(what);
    WriteRecords({MakeRecord("Ann", "1", "0600")});
    bool changed = false;
    bool told = false;
    backend.OnKeyWait([&](const Console& screen) {
      if (!changed && screen.Cursor().row == 15) {
        changed = true;
        if (elsewhere.empty())
          WriteRecords({});
        else
          OverwriteRecord(1, elsewhere);
      }
      if (screen.TextAt(17, 20, 33) == "This order was deleted meanwhile:") {
        told = true;
        EXPECT_EQ(screen.TextAt(18, 20, 29), "nothing changed. Press a key.");
        EXPECT_EQ(screen.AttrAt(17, 20), 0x1E);
        EXPECT_EQ(screen.TextAt(19, 20, 9), "EDIT MODE") << "over the search screen";
      }
    });
    backend.Type("ann\ry0900\rx");
    EditRecord();
    EXPECT_TRUE(told);
    EXPECT_EQ(RecordFile(), elsewhere);
  }
}

struct MatchCase {
  const char* name;
  std::string stored;
  std::string typed;
  bool found;
};

class EditModeMatch : public EditModeTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(EditModeMatch, ComparesCapitalsWithoutTrailingBlanks) {
  std::string record = MakeRecord(GetParam().stored, "1", "0600");
  WriteRecords({record});
  backend.Type(GetParam().typed + "\r");
  if (GetParam().found) backend.Type("n");
  EditRecord();
  EXPECT_EQ(confirmed.size(), GetParam().found ? 1u : 0u);
  EXPECT_EQ(RecordFile(), record);
}

const MatchCase kMatchCases[] = {
    {"AnyCase", "McDonald", "mcdONALD", true},          {"LeadingBlankCounts", " Ann", "Ann", false},
    {"LeadingBlankTyped", " Ann", " ann", true},        {"InnerBlanksCount", "Ann  Lee", "Ann Lee", false},
    {"EmptyEntryFindsBlankName", "", "", true},         {"EmptyEntryMissesNames", "Ann", "", false},
    {"DeletedMarkIsFound", "deleted", "DELETED", true}, {"PrefixIsNoMatch", "Annabel", "Ann", false},
    {"Cp437NotFolded", "\x84mma", "\x8emma", false},
};

INSTANTIATE_TEST_SUITE_P(Names, EditModeMatch, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& p) { return std::string(p.param.name); });

TEST_F(EditModeTest, RefusingEveryMatchChangesNothing) {
  std::vector<std::string> records = {MakeRecord("Bob", "1", "0100"), MakeRecord("Bob", "2", "0200")};
  WriteRecords(records);
  backend.Type("bob\rnn");
  EditRecord();
  EXPECT_EQ(RecordFile(), records[0] + records[1]);
  EXPECT_EQ(confirmed.size(), 2u);
}

TEST_F(EditModeTest, EmptyOrMissingFileShowsNothingAndWritesNothing) {
  backend.Type("\r");
  EditRecord();
  EXPECT_TRUE(confirmed.empty());
  EXPECT_EQ(RecordFile(), "");
  testing::WriteFileBytes(kRecordFileName, "");
  backend.Type("\r");
  EditRecord();
  EXPECT_EQ(RecordFile(), "");
}

TEST_F(EditModeTest, PartialLastRecordIsNotSearched) {
  std::string bytes = MakeRecord("Ann", "1", "0600") + MakeRecord("Bob", "2", "0700").substr(0, 50);
  testing::WriteFileBytes(kRecordFileName, bytes);
  backend.Type("bob\r");
  EditRecord();
  EXPECT_TRUE(confirmed.empty());
  EXPECT_EQ(RecordFile(), bytes);
}

// A file of 32,767 orders, the most the 16-bit record numbers address: a
// search that finds nothing ends normally after the last one.
TEST_F(EditModeTest, FullFileSearchedToTheEnd) {
  std::string bytes;
  for (int i = 0; i < 32767; ++i) bytes += MakeRecord(i == 32766 ? "Last" : "Other", "1", "0600");
  testing::WriteFileBytes(kRecordFileName, bytes);
  backend.Type("nobody\r");
  EditRecord();
  backend.Type("last\ry0500\r");
  EditRecord();
  EXPECT_EQ(confirmed.size(), 1u);
  std::string after = RecordFile();
  EXPECT_EQ(after.substr(32766 * kRecordSize), MakeRecord("Last", "1", "0500"));
  EXPECT_EQ(after.substr(0, 32766 * kRecordSize), bytes.substr(0, 32766 * kRecordSize));
}

}  // namespace
}  // namespace wkup
