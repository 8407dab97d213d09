#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
// mode says so, over the restored screen (the search screen, or the
// confirmation screen of a refused match), and waits for a key. Drawn over
// the real form, the notice covers only free cells inside the frame.
TEST_F(EditModeTest, SaysTheOrderIsGoneWhenItWasDeletedMeanwhile) {
  const char* build = std::getenv("WKUP_BUILD_DIR");
  const std::filesystem::path form = std::filesystem::path(build ? build : ".") / "images" / "wkupinp.ovl";
  if (!std::filesystem::exists(form)) GTEST_SKIP() << "pictures not built";
  std::filesystem::copy_file(form, "wkupinp.ovl", std::filesystem::copy_options::overwrite_existing);
  const struct {
    const char* what;
    std::vector<std::string> records;
    std::string keys;  // up to the new time's Enter
    int gone;          // the record deleted while the time is typed
    std::string elsewhere;
    const char* onRow19;
  } cases[] = {
      {"deleted",
       {MakeRecord("Ann", "1", "0600")},
       "ann\ry0900\r",
       1,
       MakeRecord("deleted", "deleted", "0600"),
       "EDIT MODE"},
      {"the file cut short", {MakeRecord("Ann", "1", "0600")}, "ann\ry0900\r", 1, "", "EDIT MODE"},
      {"after a refused match",
       {MakeRecord("Ann", "1", "0600"), MakeRecord("Ann", "2", "0600")},
       "ann\rny0900\r",
       2,
       MakeRecord("deleted", "deleted", "0600"),
       testing::kConfirmPrompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRecords(c.records);
    bool changed = false;
    bool told = false;
    backend.OnKeyWait([&](const Console& screen) {
      if (!changed && screen.Cursor().row == 15) {
        changed = true;
        if (c.elsewhere.empty())
          WriteRecords({});
        else
          OverwriteRecord(c.gone, c.elsewhere);
      }
      if (screen.TextAt(18, 20, 33) != "This order was deleted meanwhile:") return;
      told = true;
      EXPECT_EQ(screen.TextAt(20, 20, 29), "nothing changed. Press a key.");
      EXPECT_EQ(screen.AttrAt(18, 20), 0x1E);
      EXPECT_EQ(screen.TextAt(19, 20, static_cast<int>(std::string(c.onRow19).size())), c.onRow19)
          << "over the restored screen";
      // Page 1 holds the restored screen: the notice differs from it only in
      // cells that were blank on blue there.
      for (int row = 1; row <= kRows; ++row)
        for (int column = 1; column <= kColumns; ++column) {
          const std::size_t at = static_cast<std::size_t>(2 * ((row - 1) * kColumns + column - 1));
          const uint8_t* restored = screen.Page(1) + at;
          const uint8_t* shown = screen.Page(0) + at;
          if (restored[0] == shown[0] && restored[1] == shown[1]) continue;
          EXPECT_TRUE(restored[0] == ' ' && (restored[1] & 0x70) == 0x10)
              << "the notice covers row " << row << ", column " << column;
        }
    });
    backend.Type(c.keys + "x");
    EditRecord();
    EXPECT_TRUE(told);
    std::string after = c.elsewhere;
    if (!after.empty() && c.records.size() > 1) after = c.records[0] + c.elsewhere;
    EXPECT_EQ(RecordFile(), after);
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
