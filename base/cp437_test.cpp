#include "base/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace wkup {
namespace {

TEST(Cp437Glyphs, SpotChecks) {
  struct Case {
    uint8_t code;
    char32_t glyph;
  };
  const Case cases[] = {
      {0, U' '},   {1, U'☺'},   {2, U'☻'},   {3, U'♥'},   {7, U'•'},   {8, U'◘'},   {10, U'◙'},  {13, U'♪'},
      {27, U'←'},  {31, U'▼'},  {32, U' '},  {65, U'A'},  {126, U'~'}, {127, U'⌂'}, {128, U'Ç'}, {129, U'ü'},
      {130, U'é'}, {156, U'£'}, {158, U'₧'}, {176, U'░'}, {179, U'│'}, {196, U'─'}, {201, U'╔'}, {206, U'╬'},
      {219, U'█'}, {224, U'α'}, {225, U'ß'}, {230, U'µ'}, {249, U'∙'}, {250, U'·'}, {254, U'■'}, {255, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.code), c.glyph) << int(c.code);
}

TEST(Cp437Glyphs, EveryCodeIsPrintableAndOnlyZeroSharesItsGlyph) {
  std::set<char32_t> seen;
  for (unsigned code = 0; code < 256; ++code) {
    const char32_t g = Cp437ToUnicode(static_cast<uint8_t>(code));
    EXPECT_GE(g, U' ') << code;
    EXPECT_FALSE(g >= 0x7F && g <= 0x9F) << code;
    EXPECT_FALSE(g >= 0xD800 && g <= 0xDFFF) << code;
    if (code != 0) {
      EXPECT_TRUE(seen.insert(g).second) << "duplicate glyph for " << code;
    }
  }
}

TEST(Cp437Glyphs, RoundTripForEveryCodeWithItsOwnGlyph) {
  for (unsigned code = 1; code < 256; ++code) {
    const auto back = UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(code)));
    ASSERT_TRUE(back.has_value()) << code;
    EXPECT_EQ(*back, code);
  }
}

TEST(Cp437Reverse, TypedCharacters) {
  struct Case {
    char32_t character;
    std::optional<uint8_t> code;
  };
  const Case cases[] = {
      {U'é', 130},
      {U'ü', 129},
      {U'£', 156},
      {U'Ç', 128},
      {U'ÿ', 152},
      {U'─', 196},
      {U'╬', 206},
      {U'█', 219},
      {U'░', 176},
      {U'÷', 246},
      {U' ', 32},
      {U'A', 65},
      {U'~', 126},
      {U'\0', 0},
      {U'\x01', 1},
      {U'\x1b', 27},
      {U'\x7f', 127},
      {U'⌂', 127},
      {U'☺', 1},
      {U'←', 27},
      {U'\u00A0', 255},
      {U'β', 225},
      {U'μ', 230},
      {U'\u2126', 234},
      {U'€', std::nullopt},
      {U'\x80', std::nullopt},
      {U'\x9f', std::nullopt},
      {U'中', std::nullopt},
      {U'😀', std::nullopt},
      {0xFFFF, std::nullopt},
      {0x110000, std::nullopt},
      {0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeToCp437(c.character), c.code) << uint32_t(c.character);
}

TEST(Cp437Texts, Utf8BothWays) {
  EXPECT_EQ(Cp437ToUtf8("\x01Hi\xB0\x82\xFF"), "☺Hi░é\u00A0");
  EXPECT_EQ(Cp437ToUtf8(std::string("a\0b", 3)), "a b");
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  const Case cases[] = {
      {"café", "caf\x82"},
      {"╔═╗", "\xC9\xCD\xBB"},
      {"5 €", "5 ?"},
      {"\xFF", "?"},                 // never a UTF-8 byte
      {"\xC3", "?"},                 // cut short at the end
      {"\xE2\x82x", "?x"},           // cut short before an ASCII byte
      {"\xC0\xAF", "??"},            // overlong
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\x80z", "?z"},               // stray continuation byte
      {"\tx\r", "\tx\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
    // Exactly only where no '?' stands for something else.
    bool lossless = c.cp437.find('?') == std::string::npos;
    EXPECT_EQ(Utf8ToCp437Exactly(c.utf8), lossless ? std::optional(c.cp437) : std::nullopt) << c.utf8;
  }
  EXPECT_EQ(Utf8ToCp437Exactly("?"), std::optional<std::string>("?"));
}

TEST(Cp437Texts, AllCodesSurviveUtf8) {
  std::string all;
  for (unsigned code = 1; code < 256; ++code) all += static_cast<char>(code);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
  EXPECT_EQ(Utf8ToCp437Exactly(Cp437ToUtf8(all)), all);
}

TEST(Utf8, DecodeStates) {
  using S = Utf8Char::State;
  struct Case {
    std::string bytes;
    S state;
    char32_t character;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", S::kComplete, U'A', 1},        {"é!", S::kComplete, U'é', 2},       {"€", S::kComplete, U'€', 3},
      {"😀", S::kComplete, U'😀', 4},        {"\xF0\x9F", S::kIncomplete, 0, 2},  {"\xE2", S::kIncomplete, 0, 1},
      {"\xE0\x80\x80", S::kInvalid, 0, 1}, {"\xE2\x82\x41", S::kInvalid, 0, 2}, {"\xF5\x80", S::kInvalid, 0, 1},
      {"\xBF", S::kInvalid, 0, 1},
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.bytes);
    EXPECT_EQ(got.state, c.state) << c.bytes;
    EXPECT_EQ(got.length, c.length) << c.bytes;
    if (c.state == S::kComplete) {
      EXPECT_EQ(got.character, c.character) << c.bytes;
    }
  }
}

TEST(Utf8, AppendEncodesAndReplacesWhatHasNoForm) {
  std::string out;
  for (char32_t c : {U'A', U'é', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}}) AppendUtf8(out, c);
  EXPECT_EQ(out, "Aé€😀\uFFFD\uFFFD");
}

}  // namespace
}  // namespace wkup

namespace wkup {
namespace {

// Outside text for a record: the characters themselves in code page 437,
// a plain look-alike or ? for the others, no control character at all.
TEST(Cp437Texts, OutsideTextIsDecodedNeverEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\x89mile Gro\xC3\x9F", "\x90mile Gro\xE1"},
      {"\xC3\x80 \xC3\x95 \xC3\xB0 \xC5\x93 \xC5\xBF", "A O d ? s"},
      {"\xE2\x80\x98x\xE2\x80\x99 \xE2\x80\x94", "'x' -"},
      {"\xE2\x98\xBC", "\x0F"},         // the glyph of code 15
      {"\xF0\x9F\x98\x80", "?"},
      {"a\tb\r\nc\x7f\xC2\x85" "d", "abcd"},
      {"\xC3(", "("},                 // an invalid piece is dropped
  };
  for (const auto& [utf8, bytes] : cases) EXPECT_EQ(Utf8ToCp437Text(utf8), bytes) << utf8;
}

}  // namespace
}  // namespace wkup
