// The probe in a pseudo-terminal resized: the notice of a terminal too
// small, growing back, and 24 rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_pty_probe.h"

namespace wkup::pty {
namespace {

// Every cell of the chart as drawn: character, colours and attributes.
std::vector<std::string> ChartLook(const Session& s) {
  std::vector<std::string> look;
  for (int row = 1; row <= 14; ++row)
    for (int column = 1; column <= 80; ++column) {
      Cell c = s.CellAt(row, column);
      look.push_back(Utf8(c.ch) + " " + std::to_string(c.fg.index) + "/" + std::to_string(c.fg.isDefault) +
                     " on " + std::to_string(c.bg.index) + "/" + std::to_string(c.bg.isDefault) +
                     (c.bold ? " bold" : "") + (c.blink ? " blink" : "") + (c.reverse ? " reverse" : ""));
    }
  return look;
}

TEST(ProbeResize, ASmallTerminalShowsTheNoticeAndGrowingBackRedrawsAsBefore) {
  for (const char* term : {"xterm-256color", "xterm", "tmux-256color", "vt100"}) {
    SCOPED_TRACE(term);
    auto s = StartProbe(term);
    const std::vector<std::string> before = ChartLook(*s);
    s->Resize(10, 40);
    EXPECT_TRUE(s->WaitForText("this one has 40")) << s->ScreenText();
    s->Settle();
    EXPECT_FALSE(s->ScreenContains("CELLS READY"));
    // The notice says both sizes and the way out, in the terminal's own colours.
    std::string notice;
    for (int row = 1; row <= 10; ++row) {
      std::string text = s->RowText(row);
      notice += text.substr(0, text.find_last_not_of(' ') + 1) + " ";
    }
    EXPECT_NE(notice.find("at least 80 columns and 24 rows; this one has 40 columns and 10 rows"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("press Q to quit"), std::string::npos) << notice;
    for (int row = 1; row <= 10; ++row)
      for (int column = 1; column <= 40; ++column) {
        Cell c = s->CellAt(row, column);
        ASSERT_TRUE(c.fg.isDefault && c.bg.isDefault && !c.reverse && !c.bold) << row << "," << column;
      }
    std::size_t mark = s->Output().size();
    s->Send("b");  // would make the cursor a block: dropped with a bell while the notice shows
    EXPECT_TRUE(s->WaitUntil([&] { return s->Output().find('\x07', mark) != std::string::npos; }));
    s->Resize(23, 80);
    EXPECT_TRUE(s->WaitForText("and 23 rows."));
    s->Resize(25, 80);
    EXPECT_TRUE(s->WaitForText("CELLS READY")) << s->ScreenText();
    s->Settle();
    EXPECT_FALSE(s->ScreenContains("wkup needs"));
    EXPECT_EQ(ChartLook(*s), before);
    if (std::string(term) != "vt100") {
      EXPECT_EQ(s->GetCursor().shape, Cursor::kUnderline);
    }
    s->Resize(30, 100);
    s->Settle();
    EXPECT_TRUE(s->ScreenContains("CELLS READY"));
    EXPECT_EQ(ChartLook(*s), before);
    if (std::string(term) != "vt100") {
      for (auto [row, column] : {std::pair{1, 81}, std::pair{30, 1}, std::pair{30, 100}}) {
        Color bg = s->CellAt(row, column).bg;  // black beyond the model
        EXPECT_TRUE(!bg.isDefault && bg.r == 0 && bg.g == 0 && bg.b == 0) << row << "," << column;
      }
    }
    s->Send("q");
    ASSERT_TRUE(s->WaitForExit());
    EXPECT_EQ(s->ExitCode(), 0);
  }
}

TEST(ProbeResize, QAtTheNoticeEndsTheProgramWithTheReason) {
  auto s = StartProbe("xterm-256color");
  s->Resize(20, 60);
  ASSERT_TRUE(s->WaitForText("press Q to quit")) << s->ScreenText();
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
  EXPECT_EQ(s->ExitCode(), 1);
  EXPECT_FALSE(s->AltScreen());
}

// On 24 rows the model's row 24 is left out and row 25 takes its place.
TEST(ProbeResize, TwentyFourRowsShowRowTwentyFiveOnTheLastRow) {
  auto s = StartProbe("xterm-256color", {"cells"}, 24, 80);
  EXPECT_TRUE(s->WaitUntil([&] { return s->RowText(24).substr(0, 7) == "ROW 25 "; })) << s->ScreenText();
  EXPECT_FALSE(s->ScreenContains("wkup needs"));
  EXPECT_EQ(s->RowText(24).substr(0, 7), "ROW 25 ");
  EXPECT_EQ(s->RowText(23).substr(0, 7), "ROW 23 ");
  EXPECT_EQ(s->GetCursor().row, 20);
  s->Resize(25, 80);
  // The redraw may reach the terminal in more than one piece: wait for both rows.
  EXPECT_TRUE(s->WaitUntil([&] {
    return s->RowText(24).substr(0, 7) == "ROW 24 " && s->RowText(25).substr(0, 7) == "ROW 25 ";
  })) << s->ScreenText();
  s->Resize(24, 80);
  EXPECT_TRUE(s->WaitUntil([&] { return s->RowText(24).substr(0, 7) == "ROW 25 "; })) << s->ScreenText();
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
}

}  // namespace
}  // namespace wkup::pty
