#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "base/failure.h"
#include "console/keys.h"
#include "records/globals.h"
#include "screens/form_test_env.h"
#include "screens/order_form.h"
#include "screens/screens.h"

namespace wkup {
namespace {

using namespace keys;
using testing::FormTest;
using testing::MakeRecord;

class EnterFieldTest : public FormTest {};

TEST_F(EnterFieldTest, PaintsAnEmptyBoxAndStartsOnItsFirstColumn) {
  LoadScreenImage(kFormImage);
  int waits = 0;
  backend.OnKeyWait([&](const Console& c) {
    if (waits++ > 0) return;
    EXPECT_EQ(c.TextAt(12, 28, 20), std::string(20, ' '));
    for (int column = 28; column <= 47; ++column) EXPECT_EQ(c.AttrAt(12, column), 0x70);
    EXPECT_EQ(c.AttrAt(12, 27), 0x17);
    EXPECT_EQ(c.AttrAt(12, 48), 0x17);
    EXPECT_EQ(c.Cursor().column, 28);
    EXPECT_TRUE(c.Cursor().visible);
  });
  backend.Type("ab\r");
  EXPECT_EQ(EnterField(12, 28, 47), "ab");
  EXPECT_EQ(console.Attribute(), 0x70);
}

TEST_F(EnterFieldTest, OnlyEnterOrEscEndsTheBox) {
  backend.Type("ab");
  backend.Keys({kTab, kUp, kDown, F(1), kPgUp, ShiftF(12), kLeft, kLeft, kLeft, kHome});
  backend.Type("X");
  backend.Key(kEsc);
  EXPECT_EQ(EnterField(12, 28, 47), "Xb");
}

TEST_F(EnterFieldTest, FullBoxReplacesItsLastCharacterWithATone) {
  backend.Type("abcde\r");
  EXPECT_EQ(EnterField(15, 28, 31), "abce");
  EXPECT_EQ(backend.Tones().size(), 2u);
}

TEST_F(EnterFieldTest, InsertModeEndsWithTheTone) {
  backend.Key(kInsert);
  backend.Type("abcd");
  backend.Key(kLeft);
  backend.Type("X\r");
  EXPECT_EQ(EnterField(15, 28, 31), "abXd");
}

TEST_F(EnterFieldTest, BackspaceAfterTheToneRemovesTheLastCharacter) {
  backend.Type("abcd");
  backend.Key(kBackspace);
  backend.Type("\r");
  EXPECT_EQ(EnterField(15, 28, 31), "abc");
}

TEST_F(EnterFieldTest, TheTextPassesBetweenCallsUnchanged) {
  backend.Type(" a");
  backend.Key(kTab);
  backend.Type(" b\r");
  EXPECT_EQ(EnterField(10, 28, 57), " a b");
}

// The one table of the order form holds the documented layout: the boxes
// in order of entry, each with its field.
TEST(OrderFormTest, TheTableIsTheDocumentedLayout) {
  struct Expected {
    std::string name;
    int row, first, last;
    std::size_t offset, width;
  };
  const Expected expected[] = {{"Name", 10, 28, 57, 0, 30},    {"Address", 11, 31, 57, 48, 25},
                               {"City", 12, 28, 47, 73, 20},   {"State", 13, 29, 30, 93, 2},
                               {"Zip", 13, 45, 54, 95, 10},    {"Phone", 14, 36, 49, 30, 14},
                               {"WakeTime", 15, 28, 31, 44, 4}};
  ASSERT_EQ(kOrderForm.size(), std::size(expected));
  for (std::size_t i = 0; i < kOrderForm.size(); ++i) {
    const FormField& field = kOrderForm[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(field.name, e.name);
    EXPECT_EQ(field.row, e.row);
    EXPECT_EQ(field.firstColumn, e.first);
    EXPECT_EQ(field.lastColumn, e.last);
    EXPECT_EQ(field.offset, e.offset);
    EXPECT_EQ(field.width, e.width);
  }
  EXPECT_EQ(&kNameBox, &kOrderForm[0]);
  EXPECT_EQ(&kWakeTimeBox, &kOrderForm[6]);
  EXPECT_EQ(kSearchNameRow, 12);
}

class AddRecordTest : public FormTest {
 protected:
  // Types each text into its box, ended by Enter.
  void TypeBoxes(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) backend.Type(t + "\r");
  }
};

TEST_F(AddRecordTest, AppendsTheSevenFieldsAsOneRecord) {
  TypeBoxes({"John Smith", "12 High Street", "Springfield", "il", "62704", "555-0100", "0700"});
  AddRecord();
  EXPECT_EQ(RecordFile(),
            MakeRecord("John Smith", "555-0100", "0700", "12 High Street", "Springfield", "il", "62704"));
  EXPECT_EQ(console.Attribute(), 0x70);
  EXPECT_TRUE(console.Cursor().visible);
}

TEST_F(AddRecordTest, BoxesStandAtTheirRowsAndColumns) {
  TypeBoxes({"", "", "", "", "", "", ""});
  AddRecord();
  for (const FormField& box : kOrderForm) {
    for (int column = box.firstColumn; column <= box.lastColumn; ++column) {
      EXPECT_EQ(console.CharAt(box.row, column), ' ') << box.row << "," << column;
      EXPECT_EQ(console.AttrAt(box.row, column), 0x70) << box.row << "," << column;
    }
    EXPECT_EQ(console.AttrAt(box.row, box.firstColumn - 1), 0x17) << box.row;
    EXPECT_EQ(console.AttrAt(box.row, box.lastColumn + 1), 0x17) << box.row;
  }
  EXPECT_EQ(console.Cursor().row, 15);
  EXPECT_EQ(console.Cursor().column, 28);
}

TEST_F(AddRecordTest, EmptyBoxesStoreBlanksOverAnOldBuffer) {
  std::string old = MakeRecord("old", "old", "old", "old", "old", "ol", "old");
  std::memcpy(&G.Record, old.data(), kRecordSize);
  TypeBoxes({"", "", "", "", "", "", ""});
  AddRecord();
  EXPECT_EQ(RecordFile(), std::string(kRecordSize, ' '));
}

TEST_F(AddRecordTest, AddressBoxTakes27AndStores25) {
  TypeBoxes({"n", "123456789012345678901234567", "", "", "", "", ""});
  AddRecord();
  EXPECT_EQ(console.TextAt(11, 31, 27), "123456789012345678901234567");
  EXPECT_EQ(RecordFile().substr(48, 25), "1234567890123456789012345");
  EXPECT_EQ(RecordFile().substr(73, 20), std::string(20, ' '));
}

TEST_F(AddRecordTest, EscEndsABoxLikeEnterAndKeepsTheText) {
  for (const char* t : {"a", "b", "c", "d", "e", "f", "g"}) {
    backend.Type(t);
    backend.Key(kEsc);
  }
  AddRecord();
  EXPECT_EQ(RecordFile(), MakeRecord("a", "f", "g", "b", "c", "d", "e"));
}

TEST_F(AddRecordTest, LettersKeepTheirCase) {
  TypeBoxes({"mIxEd", "", "", "", "", "", "ab"});
  AddRecord();
  EXPECT_EQ(RecordFile().substr(0, 5), "mIxEd");
  EXPECT_EQ(RecordFile().substr(44, 4), "ab  ");
}

struct AppendCase {
  const char* name;
  std::size_t bytesBefore;
  std::size_t offset;  // where the new record lands
};

class AddRecordAppends : public AddRecordTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AddRecordAppends, BehindTheLastWholeRecord) {
  const AppendCase& c = GetParam();
  std::string before(c.bytesBefore, 'x');
  testing::WriteFileBytes(kRecordFileName, before);
  TypeBoxes({"New", "", "", "", "", "", ""});
  AddRecord();
  std::string after = RecordFile();
  ASSERT_EQ(after.size(), c.offset + kRecordSize);
  EXPECT_EQ(after.substr(0, c.offset), before.substr(0, c.offset));
  EXPECT_EQ(after.substr(c.offset), MakeRecord("New", "", ""));
}

const AppendCase kAppendCases[] = {
    {"Empty", 0, 0}, {"TenRecords", 10 * kRecordSize, 10 * kRecordSize}, {"PartialLast", 1000, 945}};

INSTANTIATE_TEST_SUITE_P(Files, AddRecordAppends, ::testing::ValuesIn(kAppendCases),
                         [](const ::testing::TestParamInfo<AppendCase>& p) { return std::string(p.param.name); });

TEST_F(AddRecordTest, MissingRecordFileIsCreated) {
  TypeBoxes({"First", "", "", "", "", "", ""});
  AddRecord();
  EXPECT_EQ(RecordFile(), MakeRecord("First", "", ""));
}

TEST_F(AddRecordTest, FullFileRefusesTheRecordAndStaysAsItWas) {
  std::string full(32767 * kRecordSize, 'r');
  testing::WriteFileBytes(kRecordFileName, full);
  TypeBoxes({"One too many", "", "", "", "", "", ""});
  EXPECT_THROW(AddRecord(), Failure);
  CloseAllFiles();
  EXPECT_EQ(std::filesystem::file_size(kRecordFileName), full.size());
}

TEST_F(AddRecordTest, MissingFormImageFailsBeforeAnyFileIsTouched) {
  std::filesystem::remove(kFormImage);
  try {
    AddRecord();
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
  }
  EXPECT_FALSE(std::filesystem::exists(kRecordFileName));
}

TEST_F(AddRecordTest, TwoAddsMakeTwoRecordsInOrder) {
  TypeBoxes({"A", "", "", "", "", "", ""});
  TypeBoxes({"B", "", "", "", "", "", ""});
  AddRecord();
  AddRecord();
  EXPECT_EQ(RecordFile(), MakeRecord("A", "", "") + MakeRecord("B", "", ""));
}

}  // namespace
}  // namespace wkup
