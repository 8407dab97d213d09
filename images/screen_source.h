// Screen picture sources: the 25x80 cells of a text screen written as the
// UTF-8 text of their code page 437 glyphs, with a colour map beside them.
//
//   # comment lines and blank lines are allowed before @picture
//   @legend
//   Y  14 on 1          one colour letter per line: fg 0-15 on bg 0-7,
//   *  15 on 4 blink    optionally blinking
//   @picture
//   25 lines of at most 80 characters, shorter ones padded with blanks
//   @colours
//   25 lines of exactly 80 colour letters from the legend
#pragma once

#include <string>
#include <string_view>

namespace wkup {

// Compiles a picture source into a whole-screen image file: the 7-byte
// header (0xFD, segment 0xB800, offset 0, length 4000) and the 4000 bytes
// of (character, attribute) cells. Fails with InvalidArgument naming the
// source line.
std::string CompileScreenSource(std::string_view source);

}  // namespace wkup
