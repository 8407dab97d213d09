// Code page 437: the glyph of every byte, and the byte of a typed character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

// The Unicode character drawn for a byte of display memory: the glyphs of
// code page 437 for all 256 codes (0 and 255 as blanks, 1 as ☺, 27 as ←,
// 179 as │ ...), so that no byte is ever sent to a terminal as a control code.
char32_t Cp437ToUnicode(uint8_t code);
// The byte of code page 437 for a typed character, if it has one. Control
// characters below 32 map to themselves.
std::optional<uint8_t> UnicodeToCp437(char32_t character);

// Whole texts: bytes of code page 437 to UTF-8 and back; a character
// without a code becomes '?'.
std::string Cp437ToUtf8(std::string_view bytes);
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace wkup
