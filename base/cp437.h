// Code page 437: the glyph of every byte, and the byte of a typed character.
#pragma once

#include <cstddef>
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
// characters below 32 map to themselves, every glyph of Cp437ToUnicode to
// its code (except the blank of 0, which is 32), and a few look-alikes
// (Greek beta for ß, micro sign for µ ...) to the code they resemble.
std::optional<uint8_t> UnicodeToCp437(char32_t character);

// Whole texts: bytes of code page 437 to UTF-8 and back; a character
// without a code, and every invalid piece of UTF-8, becomes '?'.
std::string Cp437ToUtf8(std::string_view bytes);
std::string Utf8ToCp437(std::string_view utf8);
// The same, or nothing when some character has no code or the text is not
// valid UTF-8.
std::optional<std::string> Utf8ToCp437Exactly(std::string_view utf8);

// Outside text (a caller's display name) for a record: UTF-8 decoded, each
// character in code page 437 where it has a code, else a plain look-alike
// (A for Ā, ' for ’) or '?'; control characters (C0, DEL, C1) and invalid
// pieces of UTF-8 dropped, so that the bytes are the text itself.
std::string Utf8ToCp437Text(std::string_view utf8);

// One step of UTF-8 decoding at the start of a text.
struct Utf8Char {
  enum class State : uint8_t {
    kComplete,    // character holds a valid character of length bytes
    kIncomplete,  // the text ends inside a character: all length bytes fit
    kInvalid,     // the first length bytes can begin no character: skip them
  };
  State state;
  char32_t character;
  std::size_t length;
};
// Decodes the character at the start of a non-empty text. Overlong forms,
// surrogates and values above U+10FFFF are invalid; an invalid piece is the
// longest start that could have begun a character (at least one byte).
Utf8Char DecodeUtf8(std::string_view bytes);
// Appends the UTF-8 form of a character (U+FFFD for one that has none).
void AppendUtf8(std::string& out, char32_t character);

}  // namespace wkup
