#include "console/cp437.h"

namespace wkup {
char32_t Cp437ToUnicode(uint8_t code) { return code; }
std::optional<uint8_t> UnicodeToCp437(char32_t c) {
  if (c < 128) return static_cast<uint8_t>(c);
  return std::nullopt;
}
std::string Cp437ToUtf8(std::string_view bytes) { return std::string(bytes); }
std::string Utf8ToCp437(std::string_view utf8) { return std::string(utf8); }
}  // namespace wkup
