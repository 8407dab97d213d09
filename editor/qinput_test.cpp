#include "editor/qinput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "console/keys.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using namespace keys;

constexpr int kRow = 5;
constexpr int16_t kFirst = 10;
constexpr int16_t kLast = 13;  // a field of width 4

std::vector<int16_t> Chars(const std::string& s) {
  std::vector<int16_t> codes;
  for (char c : s) codes.push_back(static_cast<uint8_t>(c));
  return codes;
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

struct Call {
  int16_t exitFlag = 7;
  std::string text;
  int16_t keyCode = 7;
};

class QinputTest : public testing::DataDirTest {
 protected:
  // Paints the field as a previous call would have left it, puts the cursor
  // on startColumn and runs one call with the keys given.
  Call Run(const std::string& text, int startColumn, const std::vector<int16_t>& keys) {
    SetColors(0, 7);
    MoveCursor(kRow, kFirst);
    std::string shown = text.substr(0, kLast - kFirst + 1);
    shown.resize(kLast - kFirst + 1, ' ');
    PutText(shown, false);
    MoveCursor(kRow, startColumn);
    for (int16_t k : keys) backend.Key(k);
    before_ = Snapshot();
    Call call;
    call.text = text;
    int16_t first = kFirst, last = kLast;
    QINPUT(call.exitFlag, call.text, first, last, call.keyCode);
    EXPECT_EQ(first, kFirst);
    EXPECT_EQ(last, kLast);
    return call;
  }

  std::array<uint8_t, kPageBytes> Snapshot() const {
    std::array<uint8_t, kPageBytes> page;
    std::copy_n(console.Page(0), kPageBytes, page.begin());
    return page;
  }

  // Cells outside the field that differ from before the call.
  int CellsChangedOutsideField() const {
    int changed = 0;
    for (int row = 1; row <= kRows; ++row)
      for (int column = 1; column <= kColumns; ++column) {
        if (row == kRow && column >= kFirst && column <= kLast) continue;
        int at = 2 * ((row - 1) * kColumns + column - 1);
        if (before_[at] != console.Page(0)[at] || before_[at + 1] != console.Page(0)[at + 1]) ++changed;
      }
    return changed;
  }

  int Tones() const { return static_cast<int>(backend.Tones().size()); }

  std::array<uint8_t, kPageBytes> before_{};
};

struct KeyCase {
  const char* name;
  std::string text;  // the field on entry
  int startColumn;
  std::vector<int16_t> keys;
  std::string result;
  std::string shown;  // the field's four cells afterwards
  int16_t keyCode;
  int16_t exitFlag;
  int cursorColumn;
  bool cursorVisible;
  bool tone;
};

class QinputKeyTable : public QinputTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QinputKeyTable, EndsWithTextKeyFlagCursorAndTone) {
  const KeyCase& c = GetParam();
  Call call = Run(c.text, c.startColumn, c.keys);
  EXPECT_EQ(call.text, c.result);
  EXPECT_EQ(console.TextAt(kRow, kFirst, 4), c.shown);
  EXPECT_EQ(call.keyCode, c.keyCode);
  EXPECT_EQ(call.exitFlag, c.exitFlag);
  EXPECT_EQ(console.Cursor().row, kRow);
  EXPECT_EQ(console.Cursor().column, c.cursorColumn);
  EXPECT_EQ(console.Cursor().visible, c.cursorVisible);
  ASSERT_EQ(Tones(), c.tone ? 1 : 0);
  if (c.tone) {
    EXPECT_EQ(backend.Tones()[0].frequency, 700);
    EXPECT_DOUBLE_EQ(backend.Tones()[0].ticks, 0.2);
  }
  EXPECT_EQ(CellsChangedOutsideField(), 0);
  EXPECT_EQ(backend.KeyWaits(), static_cast<int>(c.keys.size())) << "every key of the script is used";
}

// clang-format off
const KeyCase kKeyCases[] = {
  {"EnterOnEmpty", "", 10, {kEnter}, "", "    ", kEnter, 0, 10, true, false},
  {"EscKeepsEdits", "", 10, Chars("ab") + std::vector<int16_t>{kEsc}, "ab", "ab  ", kEsc, -1, 12, true, false},
  {"FourthCharFillsField", "", 10, Chars("abcd"), "abcd", "abcd", 'd', 0, 14, false, true},
  {"CharAtLastReplacesIt", "abcd", 13, Chars("e"), "abce", "abce", 'e', 0, 14, false, true},
  {"OverwriteInMiddle", "abcd", 11, Chars("X") + std::vector<int16_t>{kEnter}, "aXcd", "aXcd", kEnter, 0, 12, true, false},
  {"InsertPushesLastOut", "abcd", 11, std::vector<int16_t>{kInsert} + Chars("X") + std::vector<int16_t>{kEnter}, "aXbc", "aXbc", kEnter, 0, 12, true, false},
  {"InsertAtLastPosition", "abcd", 13, std::vector<int16_t>{kInsert} + Chars("X"), "abcX", "abcX", 'X', 0, 14, false, true},
  {"InsertTwiceIsOverwrite", "abcd", 11, std::vector<int16_t>{kInsert, kInsert} + Chars("X") + std::vector<int16_t>{kEnter}, "aXcd", "aXcd", kEnter, 0, 12, true, false},
  {"RightAtLastSoundsTone", "abcd", 13, {kRight}, "abcd", "abcd", kRight, 0, 13, true, true},
  {"RightMovesOn", "abcd", 10, {kRight, kRight, kEnter}, "abcd", "abcd", kEnter, 0, 12, true, false},
  {"LeftAtFirstIsSilent", "ab", 10, {kLeft}, "ab", "ab  ", kLeft, 0, 10, true, false},
  {"LeftMovesBack", "ab", 12, {kLeft, kEnter}, "ab", "ab  ", kEnter, 0, 11, true, false},
  {"Tab", "abc", 11, {kTab}, "abc", "abc ", kTab, -1, 11, true, false},
  {"Up", "abc", 11, {kUp}, "abc", "abc ", kUp, -1, 11, true, false},
  {"Down", "abc", 11, {kDown}, "abc", "abc ", kDown, -1, 11, true, false},
  {"F1", "abc", 11, {F(1)}, "abc", "abc ", F(1), -1, 11, true, false},
  {"F10", "abc", 11, {F(10)}, "abc", "abc ", F(10), -1, 11, true, false},
  {"F11", "abc", 11, {F(11)}, "abc", "abc ", F(11), -1, 11, true, false},
  {"F12", "abc", 11, {F(12)}, "abc", "abc ", F(12), -1, 11, true, false},
  {"ShiftF1", "abc", 11, {ShiftF(1)}, "abc", "abc ", ShiftF(1), -1, 11, true, false},
  {"ShiftF10", "abc", 11, {ShiftF(10)}, "abc", "abc ", ShiftF(10), -1, 11, true, false},
  {"ShiftF12", "abc", 11, {ShiftF(12)}, "abc", "abc ", ShiftF(12), -1, 11, true, false},
  {"PgUpEndsWithoutFlag", "abc", 11, {kPgUp}, "abc", "abc ", kPgUp, 0, 11, true, false},
  {"PgDnEndsWithoutFlag", "abc", 11, {kPgDn}, "abc", "abc ", kPgDn, 0, 11, true, false},
  {"AltKeyEndsWithoutFlag", "abc", 11, {Alt('x')}, "abc", "abc ", Alt('x'), 0, 11, true, false},
  {"ControlCharEnds", "abc", 11, {1}, "abc", "abc ", 1, 0, 11, true, false},
  {"Char255EndsUntyped", "abc", 11, {255}, "abc", "abc ", 255, 0, 11, true, false},
  {"Char127IsTyped", "", 10, {127, kEnter}, "\x7f", "\x7f   ", kEnter, 0, 11, true, false},
  {"Char254IsTyped", "", 10, {254, kEnter}, "\xfe", "\xfe   ", kEnter, 0, 11, true, false},
  {"ShiftTabIgnored", "", 10, std::vector<int16_t>{kShiftTab} + Chars("x") + std::vector<int16_t>{kEnter}, "x", "x   ", kEnter, 0, 11, true, false},
  {"HomeGoesToFirst", "abc", 12, std::vector<int16_t>{kHome} + Chars("X") + std::vector<int16_t>{kEnter}, "Xbc", "Xbc ", kEnter, 0, 11, true, false},
  {"EndOnBlanks", "", 12, {kEnd, kEnter}, "", "    ", kEnter, 0, 10, true, false},
  {"EndOnFullField", "abcd", 10, {kEnd, kEnter}, "abcd", "abcd", kEnter, 0, 13, true, false},
  {"EndAfterLastNonBlank", "a b", 10, {kEnd, kEnter}, "a b", "a b ", kEnter, 0, 13, true, false},
  {"EndSkipsInnerBlanks", "a", 13, {kEnd, kEnter}, "a", "a   ", kEnter, 0, 11, true, false},
  {"DeletePullsBlankIn", "abcd", 11, {kDelete, kEnter}, "acd", "acd ", kEnter, 0, 11, true, false},
  {"DeleteOnLast", "abcd", 13, {kDelete, kEnter}, "abc", "abc ", kEnter, 0, 13, true, false},
  {"FirstBackspaceDeletesBlankBehindTyping", "", 10, Chars("ab") + std::vector<int16_t>{kBackspace, kEnter}, "ab", "ab  ", kEnter, 0, 12, true, false},
  {"SecondBackspaceDeletesTyped", "", 10, Chars("ab") + std::vector<int16_t>{kBackspace, kBackspace, kEnter}, "a", "a   ", kEnter, 0, 11, true, false},
  {"FirstBackspaceDeletesUnderCursor", "abc", 11, {kBackspace, kEnter}, "ac", "ac  ", kEnter, 0, 11, true, false},
  {"SecondBackspaceAtFirstLeaves", "abc", 10, {kBackspace, kBackspace}, "bc", "bc  ", kBackspace, 0, 9, false, false},
  {"LeadingBlanksKept", " a ", 10, {kEnter}, " a", " a  ", kEnter, 0, 10, true, false},
  {"LongTextCut", "abcdef", 10, {kEnter}, "abcd", "abcd", kEnter, 0, 10, true, false},
  {"StartLeftOfFieldClamps", "ab", 9, {kEnter}, "ab", "ab  ", kEnter, 0, 10, true, false},
  {"StartRightOfFieldClamps", "ab", 20, {kEnter}, "ab", "ab  ", kEnter, 0, 13, true, false},
  {"Cp437CharTyped", "", 10, {0xB0, kEnter}, "\xb0", "\xb0   ", kEnter, 0, 11, true, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, QinputKeyTable, ::testing::ValuesIn(kKeyCases), CaseName<KeyCase>);

struct ShapeCase {
  const char* name;
  bool monochrome;
  int inserts;
  int startLine;
  int stopLine;
};

class QinputCursorShape : public QinputTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(QinputCursorShape, FollowsInsertKeyAndAdapter) {
  const ShapeCase& c = GetParam();
  backend.SetMonochrome(c.monochrome);
  SetCursorShape(0, 2, 3);
  Run("", kFirst,
      std::vector<int16_t>(static_cast<std::size_t>(c.inserts), kInsert) + std::vector<int16_t>{kEnter});
  EXPECT_EQ(console.Cursor().startLine, c.startLine);
  EXPECT_EQ(console.Cursor().stopLine, c.stopLine);
}

const ShapeCase kShapeCases[] = {
    {"StartColour", false, 0, 13, 13}, {"StartMono", true, 0, 13, 13},       {"InsertOnColour", false, 1, 5, 10},
    {"InsertOnMono", true, 1, 6, 12},  {"InsertOffColour", false, 2, 9, 10}, {"InsertOffMono", true, 2, 11, 12},
};

INSTANTIATE_TEST_SUITE_P(Shapes, QinputCursorShape, ::testing::ValuesIn(kShapeCases), CaseName<ShapeCase>);

TEST_F(QinputTest, EveryCallStartsWithTheStartShape) {
  Run("", kFirst, {kInsert, 'a', kTab});
  EXPECT_EQ(console.Cursor().startLine, 5);
  Run("a", kFirst + 1, {kEnter});
  EXPECT_EQ(console.Cursor().startLine, 13);
  EXPECT_EQ(console.Cursor().stopLine, 13);
}

TEST_F(QinputTest, CursorShownOnThePositionWhileWaiting) {
  std::vector<int> columns;
  backend.OnKeyWait([&](const Console& c) {
    EXPECT_TRUE(c.Cursor().visible);
    columns.push_back(c.Cursor().column);
  });
  SetCursorShape(0);
  Run("", kFirst, {'a', 'b', kLeft, kHome, kEnter});
  EXPECT_EQ(columns, (std::vector<int>{10, 11, 12, 11, 10}));
}

// Cells written by the call take the colours set just before it; the field
// was painted in other colours, so the attributes show what was rewritten.
struct RedrawCase {
  const char* name;
  std::string text;
  int startColumn;
  std::vector<int16_t> keys;
  std::string rewritten;  // per field cell: 'w' rewritten, '.' untouched
};

class QinputRedraw : public QinputTest, public ::testing::WithParamInterface<RedrawCase> {};

TEST_P(QinputRedraw, RewritesOnlyFromThePositionOn) {
  const RedrawCase& c = GetParam();
  backend.OnKeyWait([&](const Console&) { SetColors(14, 1); });
  Run(c.text, c.startColumn, c.keys);
  std::string rewritten;
  for (int column = kFirst; column <= kLast; ++column)
    rewritten += console.AttrAt(kRow, column) == 0x1E ? 'w' : '.';
  EXPECT_EQ(rewritten, c.rewritten);
}

const RedrawCase kRedrawCases[] = {
    {"OverwriteTypedCharOnly", "abcd", 11, {'X', kEnter}, ".w.."},
    {"InsertFromPosition", "abcd", 11, {kInsert, 'X', kEnter}, ".www"},
    {"DeleteFromPosition", "abcd", 12, {kDelete, kEnter}, "..ww"},
    {"BackspaceFromNewPosition", "abcd", 12, {kBackspace, kBackspace, kEnter}, ".www"},
    {"MovesWriteNothing", "abcd", 11, {kLeft, kRight, kEnd, kHome, kInsert, kEnter}, "...."},
};

INSTANTIATE_TEST_SUITE_P(Redraw, QinputRedraw, ::testing::ValuesIn(kRedrawCases), CaseName<RedrawCase>);

// The character that fills the box is on the screen before the bell sounds.
TEST_F(QinputTest, TheBellOfAFullBoxComesAfterTheCharacterThatFilledIt) {
  std::vector<std::pair<std::string, std::size_t>> shows;  // the field, the tones by then
  backend.OnShow([&](const Console& c) { shows.emplace_back(c.TextAt(kRow, kFirst, 4), backend.Tones().size()); });
  Run("", kFirst, Chars("abcd"));
  ASSERT_EQ(Tones(), 1);
  const bool shownBeforeTheBell = std::any_of(
      shows.begin(), shows.end(), [](const auto& show) { return show.first == "abcd" && show.second == 0; });
  EXPECT_TRUE(shownBeforeTheBell);
}

TEST_F(QinputTest, AFieldOfNoWidthFailsWithTheProgramsFailure) {
  for (int16_t last : {int16_t{kFirst - 1}, int16_t{kFirst - 5}, int16_t{-32768}}) {
    SCOPED_TRACE(last);
    int16_t exitFlag = 5, first = kFirst, keyCode = 0;
    std::string text = "ab";
    try {
      QINPUT(exitFlag, text, first, last, keyCode);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
      EXPECT_EQ(std::string(failure.what()), "field editor: no field from column " + std::to_string(kFirst) +
                                                 " to column " + std::to_string(last));
    }
  }
}

TEST_F(QinputTest, ByteCharactersSurviveTheBuffer) {
  Call call = Run("\xe9\xff", kFirst, {kEnter});
  EXPECT_EQ(call.text, "\xe9\xff");
}

}  // namespace
}  // namespace wkup
