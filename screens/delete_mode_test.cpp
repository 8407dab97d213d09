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

class DeleteModeTest : public FormTest {};

const std::string kFull = MakeRecord("John Smith", "555-0100", "0700", "12 High", "Town", "il", "62704");
const std::string kMarked = MakeRecord("deleted", "deleted", "0700", "12 High", "Town", "il", "62704");

TEST_F(DeleteModeTest, SearchingNoticeAndHiddenCursor) {
  SetCursorShape(1, 4, 5);
  backend.Type("nobody\r");
  DeleteRecord();
  EXPECT_EQ(console.TextAt(14, 35, 12), "SEARCHING...");
  for (int column = 35; column <= 46; ++column) EXPECT_EQ(console.AttrAt(14, column), 0x1E);
  EXPECT_EQ(console.TextAt(14, 21, 14), std::string(14, ' '));
  EXPECT_EQ(console.Cursor().row, 15);
  EXPECT_EQ(console.Cursor().column, 1);
  EXPECT_FALSE(console.Cursor().visible);
  EXPECT_EQ(console.Cursor().startLine, 13) << "the shape the editor left";
}

TEST_F(DeleteModeTest, MarksNameAndPhoneAndKeepsTheRest) {
  std::string other = MakeRecord("Ann", "1", "0600");
  WriteRecords({other, kFull, other});
  std::vector<bool> hidden;
  backend.OnKeyWait([&](const Console& c) {
    if (OnConfirmScreen(c)) hidden.push_back(!c.Cursor().visible);
  });
  backend.Type("john smith\ry");
  DeleteRecord();
  EXPECT_EQ(RecordFile(), other + kMarked + other);
  EXPECT_EQ(RecordFile().substr(kRecordSize, 44),
            "deleted" + std::string(23, ' ') + "deleted" + std::string(7, ' '));
  EXPECT_EQ(hidden, std::vector<bool>{true});
  // First match: the search screen with the notice comes back.
  EXPECT_EQ(console.TextAt(14, 35, 12), "SEARCHING...");
  EXPECT_EQ(console.TextAt(10, 21, 26), " Enter Name To delete     ");
  EXPECT_FALSE(console.Cursor().visible);
}

TEST_F(DeleteModeTest, KeepsAChangeMadeElsewhereDuringTheQuestion) {
  WriteRecords({kFull});
  backend.OnKeyWait([&](const Console& c) {
    if (OnConfirmScreen(c)) OverwriteRecord(1, MakeRecord("John Smith", "555-0100", "0815"));
  });
  backend.Type("john smith\ry");
  DeleteRecord();
  EXPECT_EQ(RecordFile(), MakeRecord("deleted", "deleted", "0815"));
}

TEST_F(DeleteModeTest, RefuseFirstAcceptSecondLeavesTheThirdUnseen) {
  std::vector<std::string> records = {MakeRecord("Bob", "1", "0100"), MakeRecord("bob", "2", "0200"),
                                      MakeRecord("BOB", "3", "0300")};
  WriteRecords(records);
  backend.Type("Bob\rNY");
  DeleteRecord();
  EXPECT_EQ(RecordFile(), records[0] + MakeRecord("deleted", "deleted", "0200") + records[2]);
  EXPECT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(console.TextAt(19, 55, 11), "DELETE MODE") << "the refused screen comes back";
  EXPECT_EQ(console.TextAt(14, 36, 1), "1");
}

TEST_F(DeleteModeTest, RefusingEveryMatchChangesNothing) {
  WriteRecords({kFull, kFull});
  backend.Type("john smith");
  backend.Key(kEsc);
  backend.Type("nn");
  DeleteRecord();
  EXPECT_EQ(RecordFile(), kFull + kFull);
  EXPECT_EQ(confirmed.size(), 2u);
}

TEST_F(DeleteModeTest, MarkedRecordIsFoundAndMarkedAgain) {
  WriteRecords({kMarked});
  backend.Type("DeLeTeD\ry");
  DeleteRecord();
  EXPECT_EQ(RecordFile(), kMarked);
  EXPECT_EQ(confirmed.size(), 1u);
}

TEST_F(DeleteModeTest, EmptyEntryFindsABlankName) {
  std::string blank = MakeRecord("", "1", "0600");
  WriteRecords({kFull, blank});
  backend.Type("\ry");
  DeleteRecord();
  EXPECT_EQ(RecordFile(), kFull + MakeRecord("deleted", "deleted", "0600"));
}

TEST_F(DeleteModeTest, EmptyFileShowsNothing) {
  backend.Type("\r");
  DeleteRecord();
  EXPECT_TRUE(confirmed.empty());
  EXPECT_EQ(RecordFile(), "");
}

}  // namespace
}  // namespace wkup
