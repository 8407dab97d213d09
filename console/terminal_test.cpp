#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/terminal_colors.h"
#include "console/terminal_glyphs.h"
#include "console/terminal_layout.h"

namespace wkup {
namespace {

TEST(TerminalColors, PcColoursMapToCursesAndAnsiSlots) {
  // PC order is black, blue, green, cyan, red, magenta, brown, grey;
  // curses/ANSI order is black, red, green, yellow, blue, magenta, cyan, white.
  const std::array<int, 8> curses = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(CursesColorOf(pc), curses[pc % 8]) << pc;
    EXPECT_EQ(AnsiSlotOf(pc), curses[pc % 8] + (pc >= 8 ? 8 : 0)) << pc;
  }
}

TEST(TerminalColors, VgaColoursFindTheirXtermNeighbours) {
  struct Case {
    Rgb6 color;
    int xterm;
  };
  const Case cases[] = {
      {{0, 0, 0}, 16},      // black
      {{0, 0, 42}, 19},     // blue: (0, 0, 175)
      {{42, 21, 0}, 130},   // brown: (175, 95, 0)
      {{42, 42, 42}, 248},  // light grey: grey ramp 168
      {{63, 63, 21}, 227},  // yellow: (255, 255, 95)
      {{63, 63, 63}, 231},  // white
      {{21, 21, 21}, 240},  // dark grey: grey ramp 88
  };
  for (const Case& c : cases)
    EXPECT_EQ(NearestXterm256(c.color), c.xterm)
        << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b);
}

TEST(TerminalColors, SixBitComponentsScaleToTheUsualEightBitValues) {
  for (int v = 0; v < 64; ++v) {
    int eightBit = ScaleTo1000(static_cast<uint8_t>(v)) * 255 / 1000;  // as initc computes it
    EXPECT_EQ(eightBit, (v << 2) | (v >> 4)) << v;
  }
}

TEST(TerminalColors, TextColoursComeFromTheirPaletteEntries) {
  TextColors colors = TextColorsOf(DefaultVgaPalette());
  EXPECT_EQ(colors[1], (Rgb6{0, 0, 42}));
  EXPECT_EQ(colors[6], (Rgb6{42, 21, 0}));  // entry 20
  EXPECT_EQ(colors[7], (Rgb6{42, 42, 42}));
  EXPECT_EQ(colors[15], (Rgb6{63, 63, 63}));  // entry 63
}

TEST(TerminalColors, EveryColourPairIsDistinctAndWithinTheModesPairs) {
  for (ColorMode mode : {ColorMode::Eight, ColorMode::Sixteen, ColorMode::Xterm256}) {
    std::vector<int> seen;
    int distinctFg = mode == ColorMode::Eight ? 8 : 16;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < distinctFg; ++fg) {
        int pair = PairOf(mode, fg, bg);
        EXPECT_GE(pair, 0);
        EXPECT_LT(pair, PairsNeeded(mode));
        seen.push_back(pair);
      }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
  // Pair 0 is black on light grey, an input box.
  EXPECT_EQ(PairOf(ColorMode::Eight, 0, 7), 0);
  EXPECT_EQ(PairOf(ColorMode::Eight, 8, 7), 0);
  EXPECT_EQ(PairOf(ColorMode::Sixteen, 0, 7), 0);
  EXPECT_EQ(PairOf(ColorMode::Xterm256, 0, 7), 0);
}

TEST(TerminalColors, AttributesGiveBoldBlinkAndReverseWhereTheModeNeedsThem) {
  struct Case {
    ColorMode mode;
    uint8_t attribute;
    bool bold, blink, reverse;
  };
  const Case cases[] = {
      {ColorMode::Eight, 0x1E, true, false, false},  // yellow = brown + bold
      {ColorMode::Eight, 0x17, false, false, false},
      {ColorMode::Sixteen, 0x1E, false, false, false},  // a colour slot of its own
      {ColorMode::Xterm256, 0x9E, false, true, false},
      {ColorMode::Mono, 0x70, false, false, true},  // input box: dark on light
      {ColorMode::Mono, 0x1E, true, false, false},  // yellow on blue: light on dark
      {ColorMode::Mono, 0x07, false, false, false},
      {ColorMode::Mono, 0x8F, true, true, false},
  };
  for (const Case& c : cases) {
    CellLook look = LookOf(c.mode, c.attribute);
    EXPECT_EQ(look.bold, c.bold) << int(c.attribute);
    EXPECT_EQ(look.blink, c.blink) << int(c.attribute);
    EXPECT_EQ(look.reverse, c.reverse) << int(c.attribute);
  }
}

TEST(TerminalColors, InsertShapesAreBlocksAndTheOthersUnderlines) {
  const std::pair<std::pair<int, int>, bool> cases[] = {
      {{5, 10}, true},   {{6, 12}, true},   {{0, 7}, true},  {{9, 10}, false},
      {{11, 12}, false}, {{13, 13}, false}, {{6, 7}, false}, {{10, 5}, false},
  };
  for (const auto& [shape, block] : cases)
    EXPECT_EQ(CursorIsBlock(shape.first, shape.second), block) << shape.first << "-" << shape.second;
}

TEST(TerminalGlyphs, EveryCodePageGlyphHasAPlainLookAlike) {
  for (int code = 0; code < 256; ++code) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(code));
    bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
    if (control) continue;
    PlainGlyph glyph = PlainGlyphOf(u);
    EXPECT_TRUE(glyph.ascii >= 0x20 && glyph.ascii < 0x7F) << code;
    EXPECT_TRUE(glyph.ascii != '?' || u == U'?' || u == U'\u00BF') << "code " << code << " has no look-alike";
  }
  EXPECT_EQ(PlainGlyphOf(U'\u2550').lineDrawing, LineDrawing::kHLine);     // ═
  EXPECT_EQ(PlainGlyphOf(U'\u2557').lineDrawing, LineDrawing::kURCorner);  // ╗
  EXPECT_EQ(PlainGlyphOf(U'\u2591').lineDrawing, LineDrawing::kBoard);     // ░
  EXPECT_EQ(PlainGlyphOf(U'\u00E9').ascii, 'e');
  EXPECT_EQ(PlainGlyphOf(U'\u4E00').ascii, '?');
}

TEST(TerminalLayout, TwentyFourRowsLeaveOutRowTwentyFour) {
  struct Case {
    int lines, columns;
    bool fits;
    int shownRows;
  };
  for (const Case& c : {Case{25, 80, true, 25}, Case{50, 132, true, 25}, Case{24, 80, true, 24},
                        Case{23, 80, false, 24}, Case{24, 79, false, 24}, Case{25, 79, false, 25}}) {
    TerminalLayout layout(c.lines, c.columns);
    EXPECT_EQ(layout.Fits(), c.fits) << c.lines << "x" << c.columns;
    EXPECT_EQ(layout.ShownRows(), c.shownRows) << c.lines << "x" << c.columns;
  }
  TerminalLayout full(25, 80), short24(24, 80);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(full.TerminalRowOf(row), row);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(short24.TerminalRowOf(row), row);
  EXPECT_EQ(short24.TerminalRowOf(24), 0);
  EXPECT_EQ(short24.TerminalRowOf(25), 24);
  EXPECT_EQ(short24.CursorRowOf(24), 24);
  EXPECT_EQ(short24.CursorRowOf(25), 24);
}

TEST(TerminalLayout, TheNoticeWrapsAtWordsAndCutsLongerOnes) {
  std::vector<std::string> lines = TooSmallNotice(10, 40, 40);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 40u);
    joined += line + " ";
  }
  EXPECT_NE(joined.find("at least 80 columns and 24 rows; this one has 40 columns and 10 rows."),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find("press Q to quit."), std::string::npos);
  for (const std::string& line : TooSmallNotice(3, 5, 5)) EXPECT_LE(line.size(), 5u);
  EXPECT_TRUE(TooSmallNotice(3, 0, 0).empty());
  EXPECT_TRUE(QuitsTheNotice('q') && QuitsTheNotice('Q') && !QuitsTheNotice('x'));
}

}  // namespace
}  // namespace wkup
