#include "console/console.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/failure.h"
#include "console/keys.h"
#include "tests/support/headless_backend.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using testing::DataDirTest;
using testing::MakeImage;
using testing::WriteFileBytes;

class ConsoleTest : public DataDirTest {};

TEST_F(ConsoleTest, ClearScreenBlanksRowsOneTo24AndKeepsRow25) {
  WriteFileBytes("full.ovl", MakeImage('X', 0x1E));
  console.LoadScreenImage("full.ovl");
  console.MoveCursor(12, 40);
  console.SetColors(7, 0);
  console.ClearScreen();
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(console.CharAt(row, 1), ' ') << row;
    EXPECT_EQ(console.AttrAt(row, 80), 0x07) << row;
  }
  EXPECT_EQ(console.CharAt(25, 1), 'X');
  EXPECT_EQ(console.AttrAt(25, 80), 0x1E);
  EXPECT_EQ(console.Cursor().row, 1);
  EXPECT_EQ(console.Cursor().column, 1);
}

// Tells its hand-overs of the terminal: H handed over, T taken back.
struct HandOverLog : HeadlessBackend {
  void HandOver() override { events += 'H'; }
  void TakeBack() override { events += 'T'; }
  std::string events;
};

TEST(TerminalHandedOverTest, NestedHandOversGiveTheTerminalOnceAndTakeItBackOnce) {
  HandOverLog backend;
  Console console(backend);
  SetCurrentConsole(&console);
  {
    TerminalHandedOver outer;
    {
      TerminalHandedOver inner;
      EXPECT_EQ(backend.events, "H");
    }
    EXPECT_EQ(backend.events, "H");  // still the user's until the outer one ends
  }
  EXPECT_EQ(backend.events, "HT");
  { TerminalHandedOver again; }
  EXPECT_EQ(backend.events, "HTHT");
  SetCurrentConsole(nullptr);
  { TerminalHandedOver withoutConsole; }
  EXPECT_EQ(backend.events, "HTHT");
}

TEST_F(ConsoleTest, ArgumentsOutOfRangeFailAsInvalidArgument) {
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"row 26", [&] { console.MoveCursor(26, 1); }},
      {"row 0", [&] { console.MoveCursor(0, std::nullopt); }},
      {"column 81", [&] { console.MoveCursor(std::nullopt, 81); }},
      {"visible 2", [&] { console.SetCursorShape(2); }},
      {"start line 32", [&] { console.SetCursorShape(std::nullopt, 32); }},
      {"stop line without start", [&] { console.SetCursorShape(1, std::nullopt, 5); }},
      {"foreground 32", [&] { console.SetColors(32, 0); }},
      {"background 16", [&] { console.SetColors(0, 16); }},
      {"negative tone", [&] { console.Tone(700, -1); }},
      {"tone of 65536 ticks", [&] { console.Tone(700, 65536); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << " did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument) << c.what;
    }
  }
  console.MoveCursor(25, 1);  // row 25 is allowed
  EXPECT_EQ(console.Cursor().row, 25);
}

TEST_F(ConsoleTest, CursorShapeRules) {
  console.SetCursorShape(std::nullopt, 13);
  EXPECT_EQ(console.Cursor().startLine, 13);
  EXPECT_EQ(console.Cursor().stopLine, 13);
  console.SetCursorShape(std::nullopt, 9, 10);
  console.SetCursorShape(0);
  console.SetCursorShape(1);
  EXPECT_TRUE(console.Cursor().visible);
  EXPECT_EQ(console.Cursor().startLine, 9);
  EXPECT_EQ(console.Cursor().stopLine, 10);
}

TEST_F(ConsoleTest, ColoursGiveAttributeBytes) {
  const struct {
    int fg, bg;
    uint8_t attribute;
  } cases[] = {{14, 1, 0x1E}, {0, 7, 0x70}, {12, 1, 0x1C}, {7, 0, 0x07}, {16 + 14, 9, 0x9E}};
  for (const auto& c : cases) {
    console.SetColors(c.fg, c.bg);
    EXPECT_EQ(console.Attribute(), c.attribute) << c.fg << " on " << c.bg;
  }
  console.SetColors(14, 1);
  console.MoveCursor(1, 1);
  console.PutText("A", false);
  console.SetColors(0, 7);
  console.PutText("B", false);
  EXPECT_EQ(console.AttrAt(1, 1), 0x1E);
  EXPECT_EQ(console.AttrAt(1, 2), 0x70);
}

TEST_F(ConsoleTest, PutTextMovesTheCursor) {
  console.MoveCursor(19, 12);
  console.PutText("Q", false);
  EXPECT_EQ(console.Cursor().row, 19);
  EXPECT_EQ(console.Cursor().column, 13);
  console.MoveCursor(19, 12);
  console.PutText("Q", true);
  EXPECT_EQ(console.Cursor().row, 20);
  EXPECT_EQ(console.Cursor().column, 1);
}

TEST_F(ConsoleTest, PutNumberInListForm) {
  console.MoveCursor(1, 1);
  console.PutText("Error", false);
  console.PutNumber(10001);
  EXPECT_EQ(console.TextAt(1, 1, 12), "Error 10001 ");
  EXPECT_EQ(console.CursorColumn(), 13);
  console.MoveCursor(2, 1);
  console.PutNumber(-5);
  console.PutNumber(0);
  console.PutNumber(-32768);
  EXPECT_EQ(console.TextAt(2, 1, 13), "-5  0 -32768 ");
}

TEST_F(ConsoleTest, PollKeyGivesCharacterAndExtendedKeys) {
  EXPECT_EQ(console.PollKey(), "");  // empty buffer: at once
  backend.KeyAt(0, keys::F(1));
  backend.KeyAt(0, keys::kEnter);
  EXPECT_EQ(console.PollKey(), std::string("\0\x3B", 2));
  EXPECT_EQ(KeyCodeOf(std::string("\0\x3B", 2)), -59);
  EXPECT_EQ(console.PollKey(), "\r");
  EXPECT_EQ(KeyCodeOf("\r"), 13);
  EXPECT_EQ(KeyTextOf(keys::F(12)), std::string("\0\x86", 2));
  EXPECT_EQ(keys::ShiftF(11), -135);
  EXPECT_EQ(keys::Alt('q'), -16);
}

TEST_F(ConsoleTest, PauseLastsItsTicksWithoutAKey) {
  backend.SetNow(123456789);
  int64_t start = backend.Now();
  console.Pause(1);
  double seconds = static_cast<double>(backend.Now() - start) / 1e9;
  EXPECT_GE(seconds, 17 / 18.2);
  EXPECT_LE(seconds, 18 / 18.2);
}

TEST_F(ConsoleTest, KeyDuringPauseEndsItAndStaysQueued) {
  backend.KeyAt(300'000'000, 'x');
  console.Pause(1);
  EXPECT_EQ(backend.Now(), 300'000'000);
  EXPECT_EQ(console.PollKey(), "x");
}

TEST_F(ConsoleTest, KeyTypedBeforePauseNeitherShortensItNorIsLost) {
  backend.KeyAt(0, 'a');
  console.PollKey();  // nothing taken yet: the key arrives
  backend.KeyAt(0, 'b');
  backend.SetNow(1);
  console.GetBackend().Drain(console);
  int64_t start = backend.Now();
  console.Pause(1);
  EXPECT_GT(backend.Now() - start, 900'000'000);
  EXPECT_EQ(console.QueuedKeys(), 1u);
  EXPECT_EQ(console.PollKey(), "b");
}

TEST_F(ConsoleTest, RetraceStartsAtTheNextFrame) {
  backend.SetNow(1'000'000'000);
  console.WaitForRetrace();
  EXPECT_EQ(backend.Now(), 1'000'000'000 + (1'000'000'000 + 69) / 70);
  int64_t before = backend.Now();
  console.WaitForRetrace();
  EXPECT_GT(backend.Now(), before);
}

TEST_F(ConsoleTest, ImageHeaderPlacesTheData) {
  std::string row(160, '\0');
  for (int i = 0; i < 80; ++i) {
    row[2 * i] = 'r';
    row[2 * i + 1] = 0x4F;
  }
  std::string image = MakeImage(kTextSegment, 160, 160, row);
  image[0] = 0x00;  // the type byte is not looked at
  WriteFileBytes("row2.ovl", image + "trailing bytes are ignored");
  console.LoadScreenImage("row2.ovl");
  EXPECT_EQ(console.CharAt(1, 1), 0);
  EXPECT_EQ(console.CharAt(2, 1), 'r');
  EXPECT_EQ(console.AttrAt(2, 80), 0x4F);
  EXPECT_EQ(console.CharAt(3, 1), 0);
}

TEST_F(ConsoleTest, BadImagesFailWithTheirKind) {
  const struct {
    const char* name;
    std::string bytes;
    FailureKind kind;
    char firstCell;  // what cell (1,1) holds afterwards
  } cases[] = {
      {"short header", std::string("\xFD\x00\xB8", 3), FailureKind::ReadFailure, 0},
      {"short data", MakeImage(kTextSegment, 0, 4000, "ab"), FailureKind::ReadFailure, 'a'},
      {"other segment", MakeImage(0xB000, 0, 2, "zz"), FailureKind::BadImage, 0},
      {"past page 0", MakeImage(kTextSegment, 4000, 97, std::string(97, 'p')), FailureKind::BadImage, 0},
      {"length 65535", MakeImage(kTextSegment, 0, 65535, std::string(5000, 'q')), FailureKind::BadImage, 0},
  };
  for (const auto& c : cases) {
    std::fill(console.MutablePage(0), console.MutablePage(0) + kPageBytes, 0);
    WriteFileBytes("bad.ovl", c.bytes);
    try {
      console.LoadScreenImage("bad.ovl");
      ADD_FAILURE() << c.name << " loaded";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), c.kind) << c.name;
    }
    EXPECT_EQ(console.CharAt(1, 1), static_cast<uint8_t>(c.firstCell)) << c.name;
    EXPECT_EQ(console.Page(1)[0], 0) << c.name;  // page 1 is never written
  }
  // Data that end exactly at the end of page 0 load.
  WriteFileBytes("edge.ovl", MakeImage(kTextSegment, 4000, 96, std::string(96, 'e')));
  console.LoadScreenImage("edge.ovl");
  EXPECT_EQ(console.Page(0)[4095], 'e');
}

TEST_F(ConsoleTest, MissingImageIsFileNotFound) {
  try {
    console.LoadScreenImage("nothere.ovl");
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
    EXPECT_STREQ(failure.what(), "cannot open nothere.ovl: No such file or directory");
  }
}

TEST_F(ConsoleTest, SaveAndRestoreBringBackTheScreenNotCursorOrColours) {
  WriteFileBytes("full.ovl", MakeImage('S', 0x1E));
  console.LoadScreenImage("full.ovl");
  console.SaveScreenPage();
  console.SetColors(0, 7);
  console.MoveCursor(5, 5);
  console.PutText("drawn", false);
  console.RestoreScreenPage();
  EXPECT_EQ(console.TextAt(5, 5, 5), "SSSSS");
  EXPECT_EQ(console.AttrAt(5, 5), 0x1E);
  EXPECT_EQ(console.Cursor().column, 10);
  EXPECT_EQ(console.Attribute(), 0x70);
}

TEST_F(ConsoleTest, HeadlessBackendFailsWhenNoKeyCanCome) {
  console.PollKey();
  try {
    console.PollKey();
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::NoInput);
  }
}

}  // namespace
}  // namespace wkup
