#include "images/screen_source.h"

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include "base/cp437.h"
#include "base/failure.h"
#include "console/console.h"

namespace wkup {

namespace {

struct Line {
  int number;
  std::string text;
};

[[noreturn]] void FailAt(int line, const std::string& reason) {
  Fail(FailureKind::InvalidArgument, "line " + std::to_string(line) + ": " + reason);
}

std::vector<Line> SplitLines(std::string_view source) {
  std::vector<Line> lines;
  int number = 0;
  while (!source.empty()) {
    std::size_t end = source.find('\n');
    std::string_view text = source.substr(0, end);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({++number, std::string(text)});
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
  }
  return lines;
}

bool IsMarker(const std::string& text) { return text == "@legend" || text == "@picture" || text == "@colours"; }

bool IsBlankOrComment(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos || text[first] == '#';
}

// The attribute of every colour letter; nullopt for letters not defined.
using Legend = std::array<std::optional<uint8_t>, 128>;

int ParseNumber(const std::string& word, int low, int high, const Line& line) {
  std::size_t used = 0;
  int value = -1;
  try {
    value = std::stoi(word, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != word.size() || value < low || value > high)
    FailAt(line.number,
           "\"" + word + "\" is not a number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

void AddLegendEntry(const Line& line, Legend& legend) {
  std::istringstream words(line.text.substr(0, line.text.find('#', 1)));
  std::string key, fg, on, bg, blink, extra;
  words >> key >> fg >> on >> bg >> blink >> extra;
  if (key.size() != 1 || static_cast<unsigned char>(key[0]) >= 128 || on != "on" ||
      !(blink.empty() || blink == "blink") || !extra.empty())
    FailAt(line.number, "a legend entry reads LETTER FG on BG [blink]");
  std::optional<uint8_t>& slot = legend[static_cast<unsigned char>(key[0])];
  if (slot) FailAt(line.number, "colour letter '" + key + "' is defined twice");
  int attribute = ParseNumber(bg, 0, 7, line) * 16 + ParseNumber(fg, 0, 15, line);
  slot = static_cast<uint8_t>(attribute + (blink.empty() ? 0 : 128));
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The code page 437 bytes of one picture line, padded with blanks to 80.
std::string PictureRow(const Line& line) {
  std::string row;
  std::string_view rest = line.text;
  while (!rest.empty()) {
    std::string_view glyph = rest.substr(0, Utf8SequenceLength(static_cast<unsigned char>(rest[0])));
    std::string code = Utf8ToCp437(glyph);
    if (code.size() != 1 || Cp437ToUtf8(code) != glyph)
      FailAt(line.number,
             "column " + std::to_string(row.size() + 1) + ": the character has no glyph in code page 437");
    row += code;
    rest.remove_prefix(glyph.size());
  }
  if (row.size() > kColumns)
    FailAt(line.number, "the picture line has " + std::to_string(row.size()) + " characters, not 80");
  row.resize(kColumns, ' ');
  return row;
}

std::string AttributeRow(const Line& line, const Legend& legend) {
  if (line.text.size() != kColumns)
    FailAt(line.number, "the colour line has " + std::to_string(line.text.size()) + " letters, not 80");
  std::string row;
  for (std::size_t i = 0; i < line.text.size(); ++i) {
    unsigned char letter = static_cast<unsigned char>(line.text[i]);
    if (letter >= 128 || !legend[letter])
      FailAt(line.number, "column " + std::to_string(i + 1) + ": colour letter '" +
                              std::string(1, static_cast<char>(letter)) + "' is not in the legend");
    row += static_cast<char>(*legend[letter]);
  }
  return row;
}

std::string ImageHeader() {
  const uint8_t header[7] = {0xFD, kTextSegment & 0xFF, kTextSegment >> 8, 0,
                             0,    kScreenBytes & 0xFF, kScreenBytes >> 8};
  return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

// Reads the rows of one 25-line section from lines[at] on and moves at past them.
template <typename MakeRow>
std::vector<std::string> ReadSection(const std::vector<Line>& lines, std::size_t& at, const char* name,
                                     MakeRow makeRow) {
  std::vector<std::string> rows;
  while (rows.size() < kRows) {
    if (at >= lines.size() || IsMarker(lines[at].text))
      FailAt(at < lines.size() ? lines[at].number : lines.back().number,
             std::string("the ") + name + " has " + std::to_string(rows.size()) + " lines, not 25");
    rows.push_back(makeRow(lines[at++]));
  }
  return rows;
}

void ExpectMarker(const std::vector<Line>& lines, std::size_t at, const char* marker) {
  if (at >= lines.size() || lines[at].text != marker)
    FailAt(at < lines.size() ? lines[at].number : static_cast<int>(lines.size()),
           std::string("expected ") + marker);
}

}  // namespace

std::string CompileScreenSource(std::string_view source) {
  std::vector<Line> lines = SplitLines(source);
  std::size_t at = 0;
  while (at < lines.size() && IsBlankOrComment(lines[at].text)) ++at;
  ExpectMarker(lines, at++, "@legend");
  Legend legend;
  for (; at < lines.size() && lines[at].text != "@picture"; ++at)
    if (!IsBlankOrComment(lines[at].text)) AddLegendEntry(lines[at], legend);
  ExpectMarker(lines, at++, "@picture");
  std::vector<std::string> characters = ReadSection(lines, at, "picture", PictureRow);
  ExpectMarker(lines, at++, "@colours");
  std::vector<std::string> attributes =
      ReadSection(lines, at, "colour map", [&](const Line& line) { return AttributeRow(line, legend); });
  for (; at < lines.size(); ++at)
    if (!IsBlankOrComment(lines[at].text)) FailAt(lines[at].number, "text after the colour map");

  std::string image = ImageHeader();
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      image += characters[r][c];
      image += attributes[r][c];
    }
  return image;
}

}  // namespace wkup
