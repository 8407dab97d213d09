// How a terminal whose locale is not UTF-8 shows a character it cannot
// encode: with its own line-drawing character set where that has one of
// the kind, otherwise as a plain ASCII look-alike.
#pragma once

#include <cstdint>

namespace wkup {

// The line-drawing characters of terminfo's acsc that stand for others.
enum class LineDrawing : uint8_t {
  kNone,
  kHLine,
  kVLine,
  kULCorner,
  kURCorner,
  kLLCorner,
  kLRCorner,
  kLTee,
  kRTee,
  kTTee,
  kBTee,
  kPlus,
  kBoard,
  kBlock,
  kBullet,
  kDiamond,
  kDegree,
  kPlMinus,
  kLEqual,
  kGEqual,
  kPi,
  kSterling,
  kUArrow,
  kDArrow,
  kLArrow,
  kRArrow,
};

struct PlainGlyph {
  LineDrawing lineDrawing = LineDrawing::kNone;
  char ascii = '?';  // printable ASCII; also where the terminal has no line drawing
};

// For printable ASCII the character itself; for the glyphs of code page 437
// their look-alikes; '?' for any other character.
PlainGlyph PlainGlyphOf(char32_t character);

}  // namespace wkup
