// The code page 437 conversions both ways on arbitrary bytes.
//
// Checked, with the input read as code page 437: its UTF-8 form decodes,
// character by character, to the glyphs of its bytes and converts back to
// the same bytes (NUL comes back as a blank). With the input read as UTF-8:
// each decoding step is within the text, a complete character is valid and
// re-encodes to exactly its bytes, every code found maps back through its
// glyph, and Utf8ToCp437 gives one byte per step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/cp437.h"

namespace {

using wkup::Utf8Char;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "code page 437 invariant broken: %s\n", what);
  std::abort();
}

void CheckCp437ToUtf8(std::string_view bytes) {
  const std::string utf8 = wkup::Cp437ToUtf8(bytes);
  std::string_view rest = utf8;
  for (char b : bytes) {
    if (rest.empty()) Broken("UTF-8 form too short");
    const Utf8Char c = wkup::DecodeUtf8(rest);
    if (c.state != Utf8Char::State::kComplete) Broken("UTF-8 form invalid");
    if (c.character != wkup::Cp437ToUnicode(static_cast<uint8_t>(b))) Broken("wrong glyph");
    if (c.character < 0x20 || (c.character >= 0x7F && c.character <= 0x9F)) Broken("control glyph");
    rest.remove_prefix(c.length);
  }
  if (!rest.empty()) Broken("UTF-8 form too long");
  std::string expected(bytes);
  for (char& b : expected) b = b == '\0' ? ' ' : b;
  if (wkup::Utf8ToCp437(utf8) != expected) Broken("round trip through UTF-8 differs");
}

void CheckCharacter(const Utf8Char& c, std::string_view piece) {
  if (c.character > 0x10FFFF || (c.character >= 0xD800 && c.character <= 0xDFFF)) Broken("invalid character");
  std::string encoded;
  wkup::AppendUtf8(encoded, c.character);
  if (encoded != piece) Broken("decoded character re-encodes differently");
  if (auto code = wkup::UnicodeToCp437(c.character); code && *code != 0) {
    if (wkup::UnicodeToCp437(wkup::Cp437ToUnicode(*code)) != code) Broken("code does not map back");
  }
}

void CheckUtf8ToCp437(std::string_view utf8) {
  std::size_t steps = 0;
  for (std::string_view rest = utf8; !rest.empty(); ++steps) {
    const Utf8Char c = wkup::DecodeUtf8(rest);
    if (c.length == 0 || c.length > 4 || c.length > rest.size()) Broken("step outside the text");
    if (c.state == Utf8Char::State::kIncomplete && c.length != rest.size()) Broken("incomplete before the end");
    if (c.state == Utf8Char::State::kComplete) CheckCharacter(c, rest.substr(0, c.length));
    rest.remove_prefix(c.length);
  }
  if (wkup::Utf8ToCp437(utf8).size() != steps) Broken("not one byte per character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckCp437ToUtf8(bytes);
  CheckUtf8ToCp437(bytes);
  return 0;
}
