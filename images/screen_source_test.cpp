#include "images/screen_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"

namespace wkup {
namespace {

using ::testing::HasSubstr;

// A source whose picture and colour map are given as lists of lines.
std::string Source(const std::vector<std::string>& picture, const std::vector<std::string>& colours,
                   const std::string& legend = "w 15 on 1\ny 14 on 1\nr 12 on 4 blink\n") {
  std::string text = "# a test picture\n\n@legend\n" + legend + "@picture\n";
  for (const std::string& line : picture) text += line + "\n";
  text += "@colours\n";
  for (const std::string& line : colours) text += line + "\n";
  return text;
}

std::vector<std::string> Lines(int count, const std::string& line) {
  return std::vector<std::string>(static_cast<std::size_t>(count), line);
}

const std::string kWhite(80, 'w');

uint8_t CharacterAt(const std::string& image, int row, int column) {
  return static_cast<uint8_t>(image[7 + 2 * ((row - 1) * 80 + column - 1)]);
}
uint8_t AttributeAt(const std::string& image, int row, int column) {
  return static_cast<uint8_t>(image[8 + 2 * ((row - 1) * 80 + column - 1)]);
}

TEST(ScreenSource, CompilesCharactersAndColoursIntoAWholeScreenImage) {
  std::vector<std::string> picture = Lines(25, "");
  picture[0] = "╔═ Wake ═╗";
  picture[24] = std::string(79, '.') + "█";
  std::vector<std::string> colours = Lines(25, kWhite);
  colours[0] = "yyr" + std::string(77, 'w');
  std::string image = CompileScreenSource(Source(picture, colours));

  ASSERT_EQ(image.size(), 4007u);
  EXPECT_EQ(image.substr(0, 7), std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7));
  EXPECT_EQ(CharacterAt(image, 1, 1), 201);  // ╔
  EXPECT_EQ(CharacterAt(image, 1, 2), 205);  // ═
  EXPECT_EQ(CharacterAt(image, 1, 4), 'W');
  EXPECT_EQ(CharacterAt(image, 1, 10), 187);   // ╗
  EXPECT_EQ(CharacterAt(image, 1, 11), ' ');   // short lines are padded with blanks
  EXPECT_EQ(CharacterAt(image, 25, 80), 219);  // █
  EXPECT_EQ(AttributeAt(image, 1, 1), 0x1E);
  EXPECT_EQ(AttributeAt(image, 1, 3), 0xCC);  // 12 on 4, blinking
  EXPECT_EQ(AttributeAt(image, 1, 4), 0x1F);
  EXPECT_EQ(AttributeAt(image, 25, 80), 0x1F);
}

TEST(ScreenSource, AcceptsCarriageReturnLineEnds) {
  std::string source = Source(Lines(25, "x"), Lines(25, kWhite));
  std::string crlf;
  for (char c : source) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(CompileScreenSource(crlf), CompileScreenSource(source));
}

struct BadSource {
  const char* name;
  std::string source;
  const char* reason;
};

std::vector<BadSource> BadSources() {
  std::vector<std::string> picture = Lines(25, "");
  std::vector<std::string> colours = Lines(25, kWhite);
  auto with = [](std::vector<std::string> lines, std::size_t at, const std::string& line) {
    lines[at] = line;
    return lines;
  };
  return {
      {"picture line too long", Source(with(picture, 3, std::string(81, 'x')), colours),
       "line 11: the picture line has 81 characters"},
      {"glyph outside code page 437", Source(with(picture, 0, "ab€"), colours),
       "line 8: column 3: the character has no glyph"},
      {"invalid UTF-8", Source(with(picture, 0, "a\xFF"), colours), "line 8: column 2"},
      {"picture too short", Source(Lines(24, ""), colours), "the picture has 24 lines"},
      {"colour map too short", Source(picture, Lines(24, kWhite)), "the colour map has 24 lines"},
      {"colour line too short", Source(picture, with(colours, 0, std::string(79, 'w'))),
       "line 34: the colour line has 79 letters"},
      {"unknown colour letter", Source(picture, with(colours, 2, "wq" + std::string(78, 'w'))),
       "line 36: column 2: colour letter 'q' is not in the legend"},
      {"background above 7", Source(picture, colours, "w 15 on 9\n"), "\"9\" is not a number from 0 to 7"},
      {"foreground above 15", Source(picture, colours, "w 16 on 1\n"), "from 0 to 15"},
      {"malformed legend entry", Source(picture, colours, "w 15 1\n"), "LETTER FG on BG"},
      {"letter defined twice", Source(picture, colours, "w 15 on 1\nw 14 on 1\n"),
       "colour letter 'w' is defined twice"},
      {"no legend", "@picture\n", "line 1: expected @legend"},
      {"text after the map", Source(picture, colours) + "stray\n", "text after the colour map"},
  };
}

TEST(ScreenSource, RejectsFaultySourcesNamingTheLine) {
  for (const BadSource& bad : BadSources()) {
    SCOPED_TRACE(bad.name);
    try {
      CompileScreenSource(bad.source);
      ADD_FAILURE() << "compiled";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
      EXPECT_THAT(failure.what(), HasSubstr(bad.reason));
    }
  }
}

}  // namespace
}  // namespace wkup
