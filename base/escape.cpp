#include "base/escape.h"

#include "base/cp437.h"

namespace wkup {

namespace {

bool IsC1(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void AppendHex(std::string& out, unsigned char byte, HexCase hexCase) {
  const char* digits = hexCase == HexCase::Small ? "0123456789abcdef" : "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

namespace {

// Whether the byte at i is a control byte or starts the UTF-8 form of one.
bool ControlAt(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  bool utf8C1 = c == 0xC2 && i + 1 < text.size() && IsC1(static_cast<unsigned char>(text[i + 1]));
  return c < 32 || c == 127 || IsC1(c) || utf8C1;
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += "\\x";
  AppendHex(out, c);
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (ControlAt(text, i) || text[i] == '\\')
      AppendEscaped(out, static_cast<unsigned char>(text[i]));
    else
      out += text[i];
  }
  return out;
}

std::string EscapeLogged(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    // A character of two bytes or more (a guest's name) stays whole, but for
    // the UTF-8 form of a C1 control.
    Utf8Char c = static_cast<unsigned char>(line[i]) >= 0xC2 ? DecodeUtf8(line.substr(i)) : Utf8Char{};
    if (c.state == Utf8Char::State::kComplete && c.length > 1 && c.character > 0x9F) {
      out += line.substr(i, c.length);
      i += c.length;
      continue;
    }
    if (ControlAt(line, i))
      AppendEscaped(out, static_cast<unsigned char>(line[i]));
    else
      out += line[i];
    ++i;
  }
  return out;
}

std::string EscapeQuoted(std::string_view text) {
  std::string out;
  for (char c : EscapeText(text)) {
    if (c == '"')
      out += "\\x22";
    else
      out += c;
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= 32 || c >= 127 || c == '%') {
      out += '%';
      AppendHex(out, c, HexCase::Capital);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace wkup
