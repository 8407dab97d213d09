// The probe's colours in a pseudo-terminal: every pair in each terminal
// type, a palette redefined or direct colours, monochrome, the cells' glyphs,
// the cursor's shapes and each fade step of the palette.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "console/console.h"
#include "console/terminal_colors.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/pty/terminal_pty_probe.h"

namespace wkup::pty {
namespace {

// A terminal type, whether the terminal answers for its colour slots, and
// how the cells get their colours.
struct ColoursCase {
  const char* term;
  bool answersPalette;
  ColorMode mode;
};

void PrintTo(const ColoursCase& c, std::ostream* out) {
  *out << c.term << (c.answersPalette ? "" : " (no answers)");
}

class ProbeColours : public ::testing::TestWithParam<ColoursCase> {};

TEST_P(ProbeColours, EveryPairIsDrawnInItsColours) {
  const ColoursCase& c = GetParam();
  std::string term = c.term;
  auto s = StartProbe(term, {"cells"}, 25, 80, {}, c.answersPalette);
  TextColors vga = TextColorsOf(DefaultVgaPalette());
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      Cell cell = s->CellAt(3 + bg, 1 + 2 * fg);
      SCOPED_TRACE(term + " fg " + std::to_string(fg) + " bg " + std::to_string(bg));
      EXPECT_EQ(cell.ch, static_cast<char32_t>('A' + fg));
      EXPECT_FALSE(cell.fg.isDefault);
      EXPECT_FALSE(cell.bg.isDefault);
      switch (c.mode) {
        case ColorMode::Xterm256:
          EXPECT_EQ(cell.fg.index, NearestXterm256(vga[fg]));
          EXPECT_EQ(cell.bg.index, NearestXterm256(vga[bg]));
          break;
        case ColorMode::Sixteen:
          EXPECT_EQ(cell.fg.index, AnsiSlotOf(fg));
          EXPECT_EQ(cell.bg.index, AnsiSlotOf(bg));
          EXPECT_FALSE(cell.bold) << "a bright colour drawn bold";
          break;
        default:
          EXPECT_EQ(cell.fg.index, CursesColorOf(fg));
          EXPECT_EQ(cell.bg.index, CursesColorOf(bg));
          EXPECT_EQ(cell.bold, fg >= 8);
          break;
      }
    }
  EXPECT_TRUE(s->CellAt(14, 1).blink);
  EXPECT_FALSE(s->CellAt(12, 1).blink);
}

// An 8-colour terminfo entry (xterm, mlterm) whose terminal answers for its
// 16 slots draws with its 256-colour sibling: colours 8 to 15 as
// themselves, never bold. Without answers it stays with 8 colours and bold.
INSTANTIATE_TEST_SUITE_P(Terminals, ProbeColours,
                         ::testing::Values(ColoursCase{"xterm-256color", true, ColorMode::Sixteen},
                                           ColoursCase{"tmux-256color", false, ColorMode::Xterm256},
                                           ColoursCase{"linux", true, ColorMode::Eight},
                                           ColoursCase{"xterm", true, ColorMode::Sixteen},
                                           ColoursCase{"mlterm", true, ColorMode::Sixteen},
                                           ColoursCase{"xterm", false, ColorMode::Eight}),
                         [](const ::testing::TestParamInfo<ColoursCase>& p) {
                           std::string name = p.param.term;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name + (p.param.answersPalette ? "" : "_without_answers");
                         });

TEST(ProbeColoursRedefined, TerminalsThatCanRedefineColoursGetTheVgaColours) {
  // xterm's 8-colour type too: the terminal answers, whatever terminfo says.
  for (const char* term : {"xterm-256color", "linux", "xterm"}) {
    auto s = StartProbe(term);
    std::vector<PaletteSet> sets = PaletteSets(s->Output());
    // Asking first sets slot 1 to a check colour and back.
    if (std::string(term) != "linux") {
      ASSERT_GE(sets.size(), 2u);
      EXPECT_EQ(sets[0].slot, 1);
      EXPECT_EQ(sets[0].rgb, (std::array<int, 3>{1, 2, 3}));
      sets.erase(sets.begin(), sets.begin() + 2);
    }
    ASSERT_EQ(sets.size(), 16u) << term;
    for (int pc = 0; pc < 16; ++pc) {
      EXPECT_EQ(sets[pc].slot, AnsiSlotOf(pc)) << term;
      EXPECT_EQ(sets[pc].rgb, ScaledVga(pc, 128)) << term << " colour " << pc;
    }
  }
  for (const char* term : {"xterm", "tmux-256color", "xterm-256color"}) {
    auto s = StartProbe(term, {"cells"}, 25, 80, {}, false);
    EXPECT_TRUE(PaletteSets(s->Output()).empty()) << term;
  }
}

// A terminal that takes no palette but shows direct colours (konsole): every
// cell in the exact VGA colours, and each fade step in direct colours.
TEST(ProbeColoursDirect, WithoutAPaletteDirectColoursShowTheVgaColours) {
  auto s = StartProbe("xterm-256color", {"cells"}, 25, 80, {"COLORTERM=truecolor"}, false);
  TextColors vga = TextColorsOf(DefaultVgaPalette());
  auto rgbOf = [](Rgb6 c) {
    return std::array<int, 3>{(c.r << 2) | (c.r >> 4), (c.g << 2) | (c.g >> 4), (c.b << 2) | (c.b >> 4)};
  };
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      Cell cell = s->CellAt(3 + bg, 1 + 2 * fg);
      SCOPED_TRACE("fg " + std::to_string(fg) + " bg " + std::to_string(bg));
      EXPECT_EQ(cell.fg.index, -1);
      std::array<int, 3> fgRgb{cell.fg.r, cell.fg.g, cell.fg.b}, bgRgb{cell.bg.r, cell.bg.g, cell.bg.b};
      std::array<int, 3> wantBg = rgbOf(vga[bg]);
      if (wantBg == std::array<int, 3>{0, 0, 0}) wantBg = {1, 1, 1};
      EXPECT_EQ(bgRgb, wantBg);
      if (fg != 0) {
        EXPECT_EQ(fgRgb, rgbOf(vga[fg]));
      }
    }
  EXPECT_TRUE(PaletteSets(s->Output()).empty());
  std::size_t mark = s->Output().size();
  s->Send("p");  // level 0
  EXPECT_TRUE(s->WaitUntil([&] { return s->CellAt(4, 29).fg.r == 1 && s->CellAt(4, 29).fg.index == -1; }))
      << s->CellAt(4, 29).fg.r;
  s->Send("p");  // level 64
  Rgb6 yellow = vga[14];
  EXPECT_TRUE(s->WaitUntil([&] {
    return s->CellAt(4, 29).fg.r == (((yellow.r * 64 / 128) << 2) | ((yellow.r * 64 / 128) >> 4));
  })) << s->CellAt(4, 29).fg.r;
  s->Settle();
  std::cout << "direct colours: " << s->Output().size() - mark << " bytes for two palette steps\n";
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
}

TEST(ProbeMonochrome, AttributesStandInForColours) {
  auto s = StartProbe("vt100");
  EXPECT_TRUE(s->CellAt(3 + 7, 1).reverse);            // 0 on 7: an input box
  EXPECT_FALSE(s->CellAt(3 + 1, 1 + 2 * 14).reverse);  // 14 on 1
  EXPECT_TRUE(s->CellAt(3 + 1, 1 + 2 * 14).bold);
  EXPECT_FALSE(s->CellAt(3, 1 + 2 * 7).reverse);  // 7 on 0
}

TEST(ProbeCells, ControlBytesInCellsAreDrawnAsGlyphsNeverSent) {
  for (const char* term : {"xterm-256color", "linux"}) {
    auto s = StartProbe(term);
    EXPECT_EQ(StrayControlBytes(s->Output()), "") << term;
    std::string row = s->RowText(12);
    EXPECT_EQ(row.find("NAME" + Cp437ToUtf8("\x1b[2J\x07")), 0u) << term << ": " << row;
    EXPECT_NE(row.find(Cp437ToUtf8("\x7f\xff") + "END"), std::string::npos) << row;
    for (int column = 1; column <= 44; ++column) {
      char32_t ch = s->CellAt(12, column).ch;
      EXPECT_TRUE(ch >= 0x20 && !(ch >= 0x7F && ch < 0xA0)) << column;
    }
    EXPECT_EQ(s->CellAt(13, 1).ch, U'\u2591');   // 176: light shade
    EXPECT_EQ(s->CellAt(13, 12).ch, U'\u2557');  // 187: double down and left
  }
}

// In a locale that is not UTF-8 the terminal's line drawing and plain
// look-alikes stand in; no byte is above 127.
TEST(ProbeCells, ALocaleWithoutUtf8GetsLineDrawingAndPlainCharacters) {
  Options options;
  options.argv = {WKUP_TERMINAL_PROBE, "cells"};
  options.env = {"LC_ALL=C"};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("CELLS READY")) << s.ScreenText();
  s.Settle();
  for (unsigned char byte : s.Output()) ASSERT_LT(byte, 0x80) << Printable(s.Output());
  EXPECT_NE(s.Output().find("\x1b(0"), std::string::npos) << "line drawing set";
  EXPECT_EQ(s.CellAt(13, 1).ch, U'\u2592');   // 176, light shade: the checker board
  EXPECT_EQ(s.CellAt(13, 12).ch, U'\u2510');  // 187, double down and left: a corner
  EXPECT_EQ(s.CellAt(13, 48).ch, U'"');       // 223, upper half block
  EXPECT_EQ(s.CellAt(13, 45).ch, U'_');       // 220, lower half block
  EXPECT_EQ(StrayControlBytes(s.Output()), "");
  s.Send("q");
  ASSERT_TRUE(s.WaitForExit());
}

TEST(ProbeCursor, ShapesBecomeTerminalCursorStylesAndVisibilityFollows) {
  auto s = StartProbe("xterm-256color");
  EXPECT_NE(s->Output().find("\x1b[3 q"), std::string::npos);  // 13 to 13: underline
  EXPECT_EQ(s->GetCursor().shape, Cursor::kUnderline);
  EXPECT_TRUE(s->GetCursor().visible);
  EXPECT_EQ(s->GetCursor().row, 20);
  EXPECT_EQ(s->GetCursor().column, 10);
  s->Send("b");
  EXPECT_TRUE(s->WaitUntil([&] { return s->GetCursor().shape == Cursor::kBlock; }));
  s->Send("h");
  EXPECT_TRUE(s->WaitUntil([&] { return !s->GetCursor().visible; }));
  s->Send("s");
  EXPECT_TRUE(s->WaitUntil([&] { return s->GetCursor().visible; }));
  std::size_t mark = s->Output().size();
  s->Send("t");
  EXPECT_TRUE(s->WaitUntil([&] { return s->Output().find('\x07', mark) != std::string::npos; }));
}

TEST(ProbePalette, EachStepRedefinesTheChangedColoursAndTheEndGivesThemBack) {
  auto s = StartProbe("xterm-256color");
  std::array<std::array<int, 3>, 16> shown;
  for (int pc = 0; pc < 16; ++pc) shown[pc] = ScaledVga(pc, 128);
  for (int level : {0, 64, 127, 128}) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::size_t mark = s->Output().size();
    s->Send("p");
    ASSERT_TRUE(s->WaitUntil([&] { return !PaletteSets(s->Output().substr(mark)).empty(); }));
    s->Settle(milliseconds(100));
    std::string step = s->Output().substr(mark);
    EXPECT_LE(step.size(), 600u);
    std::vector<PaletteSet> sets = PaletteSets(step);
    std::size_t changed = 0;
    for (int pc = 0; pc < 16; ++pc) {
      std::array<int, 3> now = ScaledVga(pc, level);
      if (now == shown[pc]) continue;
      ++changed;
      auto it =
          std::find_if(sets.begin(), sets.end(), [&](const PaletteSet& p) { return p.slot == AnsiSlotOf(pc); });
      ASSERT_NE(it, sets.end()) << "colour " << pc;
      EXPECT_EQ(it->rgb, now) << "colour " << pc;
      shown[pc] = now;
    }
    EXPECT_EQ(sets.size(), changed);
    // xterm repaints for the new colours once other output comes: the
    // cursor position it has (row 20, column 10) follows the sets.
    if (!sets.empty()) {
      EXPECT_EQ(step.substr(sets.back().offset + sets.back().length, 8), "\x1b[20;10H") << Printable(step);
    }
  }
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
  ExpectTerminalGivenBack(*s);
}

TEST(ProbePalette, A256ColourTerminalShowsTheNearestColoursOfEachStep) {
  auto s = StartProbe("tmux-256color");
  TextColors vga = TextColorsOf(DefaultVgaPalette());
  for (int level : {0, 64}) {
    s->Send("p");
    Rgb6 yellow{static_cast<uint8_t>(vga[14].r * level / 128), static_cast<uint8_t>(vga[14].g * level / 128),
                static_cast<uint8_t>(vga[14].b * level / 128)};
    EXPECT_TRUE(s->WaitUntil([&] { return s->CellAt(4, 29).fg.index == NearestXterm256(yellow); }))
        << "level " << level << " index " << s->CellAt(4, 29).fg.index;
  }
  EXPECT_EQ(s->CellAt(4, 29).ch, U'O');
  EXPECT_TRUE(PaletteSets(s->Output()).empty());
}

}  // namespace
}  // namespace wkup::pty
