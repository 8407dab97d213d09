#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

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

class ConfirmTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    Load(MakeRecord("john smith", "555-0100", "0700", "12 high st", "springfield", "il", "62704"));
  }
  static void Load(const std::string& record) { std::memcpy(&G.Record, record.data(), kRecordSize); }
};

TEST_F(ConfirmTest, ShowsEveryFieldInCapitalsAtItsWidth) {
  backend.Type("y");
  ConfirmRecord();
  // In the order of the form's table.
  const std::string shown[] = {"JOHN SMITH", "12 HIGH ST", "SPRINGFIELD", "IL", "62704", "555-0100", "0700"};
  ASSERT_EQ(std::size(shown), kOrderForm.size());
  for (std::size_t i = 0; i < kOrderForm.size(); ++i) {
    const FormField& s = kOrderForm[i];
    const int width = static_cast<int>(s.width);
    std::string padded = shown[i] + std::string(s.width - shown[i].size(), ' ');
    EXPECT_EQ(console.TextAt(s.row, s.firstColumn, width), padded) << s.name;
    for (int column = s.firstColumn; column < s.firstColumn + width; ++column)
      EXPECT_EQ(console.AttrAt(s.row, column), 0x1E) << s.name << "," << column;
    EXPECT_EQ(console.TextAt(s.row, s.firstColumn + width, 1), "I") << "stops at the field's width";
  }
  EXPECT_EQ(std::string(G.Record.Name, 10), "john smith") << "only the copy on screen is changed";
}

TEST_F(ConfirmTest, PromptAndCursor) {
  backend.Type("n");
  ConfirmRecord();
  EXPECT_EQ(console.TextAt(19, 20, 33), testing::kConfirmPrompt);
  for (int column = 20; column < 53; ++column) EXPECT_EQ(console.AttrAt(19, column), 0x1E);
  EXPECT_EQ(console.Cursor().row, 19);
  EXPECT_EQ(console.Cursor().column, 53);
  EXPECT_EQ(console.Attribute(), 0x1E);
}

struct ModeCase {
  int16_t mode;
  const char* label;
};

class ConfirmModeLabel : public ConfirmTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ConfirmModeLabel, OnlyOneIsDeleteMode) {
  G.ConfirmMode = GetParam().mode;
  backend.Type("n");
  ConfirmRecord();
  std::string label = GetParam().label;
  EXPECT_EQ(console.TextAt(19, 55, static_cast<int>(label.size())), label);
  for (int column = 55; column < 55 + static_cast<int>(label.size()); ++column)
    EXPECT_EQ(console.AttrAt(19, column), 0x1C);
  EXPECT_EQ(console.TextAt(19, 55 + static_cast<int>(label.size()), 1), "I");
}

INSTANTIATE_TEST_SUITE_P(Modes, ConfirmModeLabel,
                         ::testing::Values(ModeCase{1, "DELETE MODE"}, ModeCase{0, "EDIT MODE"},
                                           ModeCase{2, "EDIT MODE"}, ModeCase{-1, "EDIT MODE"}));

struct AnswerCase {
  const char* key;
  int16_t chosen;
};

class ConfirmAnswer : public ConfirmTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConfirmAnswer, SetsChosen) {
  G.Chosen = 7;
  backend.Type(GetParam().key);
  ConfirmRecord();
  EXPECT_EQ(G.Chosen, GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(Keys, ConfirmAnswer,
                         ::testing::Values(AnswerCase{"y", 1}, AnswerCase{"Y", 1}, AnswerCase{"n", 0},
                                           AnswerCase{"N", 0}));

TEST_F(ConfirmTest, EveryOtherKeyIsDropped) {
  backend.Keys({kEnter, kEsc, ' ', kUp, F(1), 'x', kBackspace, Alt('y'), Alt('n')});
  backend.Type("Y");
  ConfirmRecord();
  EXPECT_EQ(G.Chosen, 1);
  EXPECT_EQ(backend.KeyWaits(), 10);
}

TEST_F(ConfirmTest, LeavesTheCursorVisibilityAlone) {
  for (int visible : {0, 1}) {
    SetCursorShape(visible, 3, 4);
    backend.Type("n");
    ConfirmRecord();
    EXPECT_EQ(console.Cursor().visible, visible == 1);
    EXPECT_EQ(console.Cursor().startLine, 3);
    EXPECT_EQ(console.Cursor().stopLine, 4);
  }
}

TEST_F(ConfirmTest, BlankFieldIsAnEmptyBlueBar) {
  Load(MakeRecord("", "", ""));
  backend.Type("n");
  ConfirmRecord();
  EXPECT_EQ(console.TextAt(10, 28, 30), std::string(30, ' '));
  EXPECT_EQ(console.AttrAt(10, 57), 0x1E);
}

TEST_F(ConfirmTest, DrawsTheFormAfresh) {
  SetColors(7, 0);
  ClearScreen();
  backend.Type("n");
  ConfirmRecord();
  EXPECT_EQ(console.TextAt(1, 1, 80), std::string(80, 'I'));
  EXPECT_EQ(console.TextAt(25, 1, 1), "I");
}

}  // namespace
}  // namespace wkup
