#include "base/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace wkup {
namespace {

// Code 0 and 255 are drawn blank: 0 as a space, 255 as a no-break space.
constexpr std::array<char16_t, 256> kGlyphs = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022', u'\u25D8', u'\u25CB',
    u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C', u'\u25BA', u'\u25C4', u'\u2195', u'\u203C',
    u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8', u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194',
    u'\u25B2', u'\u25BC', u' ',      u'!',      u'"',      u'#',      u'$',      u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',      u'0',      u'1',
    u'2',      u'3',      u'4',      u'5',      u'6',      u'7',      u'8',      u'9',      u':',      u';',
    u'<',      u'=',      u'>',      u'?',      u'@',      u'A',      u'B',      u'C',      u'D',      u'E',
    u'F',      u'G',      u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',      u'X',      u'Y',
    u'Z',      u'[',      u'\\',     u']',      u'^',      u'_',      u'`',      u'a',      u'b',      u'c',
    u'd',      u'e',      u'f',      u'g',      u'h',      u'i',      u'j',      u'k',      u'l',      u'm',
    u'n',      u'o',      u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'{',      u'|',      u'}',      u'~',      u'\u2302', u'\u00C7', u'\u00FC',
    u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7', u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF',
    u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5', u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2',
    u'\u00FB', u'\u00F9', u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA', u'\u00BF', u'\u2310',
    u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB', u'\u2591', u'\u2592', u'\u2593', u'\u2502',
    u'\u2524', u'\u2561', u'\u2562', u'\u2556', u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C',
    u'\u255B', u'\u2510', u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567', u'\u2568', u'\u2564',
    u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B', u'\u256A', u'\u2518', u'\u250C', u'\u2588',
    u'\u2584', u'\u258C', u'\u2590', u'\u2580', u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3',
    u'\u00B5', u'\u03C4', u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248', u'\u00B0', u'\u2219',
    u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// Characters that are commonly typed for a glyph they resemble.
constexpr std::pair<char16_t, uint8_t> kLookAlikes[] = {
    {u'\u03B2', 225},  // Greek beta for ß
    {u'\u03BC', 230},  // Greek mu for µ
    {u'\u2126', 234},  // ohm sign for Ω
    {u'\u2211', 228},  // n-ary summation for Σ
    {u'\u2205', 237},  // empty set for φ
    {u'\u03D5', 237},  // phi symbol for φ
    {u'\u2208', 238},  // element of for ε
};

using Entry = std::pair<char16_t, uint8_t>;
constexpr std::size_t kReverseSize = 255 + std::size(kLookAlikes);

// Sorted by character: the glyphs of codes 1 to 255 and the look-alikes.
constexpr std::array<Entry, kReverseSize> MakeReverse() {
  std::array<Entry, kReverseSize> table{};
  std::size_t n = 0;
  for (unsigned code = 1; code < 256; ++code) table[n++] = {kGlyphs[code], static_cast<uint8_t>(code)};
  for (const Entry& e : kLookAlikes) table[n++] = e;
  std::sort(table.begin(), table.end());
  return table;
}
constexpr std::array<Entry, kReverseSize> kReverse = MakeReverse();

std::optional<uint8_t> GlyphCode(char32_t character) {
  if (character > 0xFFFF) return std::nullopt;
  const auto c = static_cast<char16_t>(character);
  const auto* it = std::lower_bound(kReverse.begin(), kReverse.end(), Entry{c, 0});
  if (it == kReverse.end() || it->first != c) return std::nullopt;
  return it->second;
}

constexpr bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Number of continuation bytes after a lead byte and the range allowed for
// the first of them (which rules out overlong forms, surrogates and values
// above U+10FFFF); 0 continuations for a byte that leads nothing.
struct LeadInfo {
  int continuations;
  uint8_t low;
  uint8_t high;
};
constexpr LeadInfo Lead(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) { return kGlyphs[code]; }

std::optional<uint8_t> UnicodeToCp437(char32_t character) {
  if (character < 0x80) return static_cast<uint8_t>(character);
  return GlyphCode(character);
}

Utf8Char DecodeUtf8(std::string_view bytes) {
  const auto b0 = static_cast<uint8_t>(bytes[0]);
  if (b0 < 0x80) return {Utf8Char::State::kComplete, b0, 1};
  const LeadInfo lead = Lead(b0);
  if (lead.continuations == 0) return {Utf8Char::State::kInvalid, 0, 1};
  char32_t value = b0 & (0x3F >> lead.continuations);
  for (int k = 1; k <= lead.continuations; ++k) {
    const auto at = static_cast<std::size_t>(k);
    if (at >= bytes.size()) return {Utf8Char::State::kIncomplete, 0, at};
    const auto b = static_cast<uint8_t>(bytes[at]);
    const bool ok = k == 1 ? (b >= lead.low && b <= lead.high) : IsContinuation(b);
    if (!ok) return {Utf8Char::State::kInvalid, 0, at};
    value = (value << 6) | (b & 0x3Fu);
  }
  return {Utf8Char::State::kComplete, value, static_cast<std::size_t>(lead.continuations) + 1};
}

void AppendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  int continuations = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  constexpr uint8_t kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLeadMarks[continuations] | (c >> (6 * continuations)));
  for (int k = continuations - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(b)));
  return out;
}

namespace {

// Every character without a code, and every invalid piece, becomes '?' and
// clears exact.
std::string ConvertUtf8(std::string_view utf8, bool& exact) {
  std::string out;
  out.reserve(utf8.size());
  exact = true;
  while (!utf8.empty()) {
    const Utf8Char step = DecodeUtf8(utf8);
    std::optional<uint8_t> code;
    if (step.state == Utf8Char::State::kComplete) code = UnicodeToCp437(step.character);
    out += code ? static_cast<char>(*code) : '?';
    exact = exact && code.has_value();
    utf8.remove_prefix(step.length);
  }
  return out;
}

// Plain letters for the Latin letters of U+00C0 to U+017F without a code;
// '?' where there is none.
constexpr char kLatinLookAlikes[] =
    "AAAAAA?CEEEEIIIIDNOOOOOxOUUUUY??aaaaaa?ceeeeiiiidnooooo?ouuuuy?y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUu"
    "UuUuUuWwYyYZzZzZzs";
static_assert(sizeof kLatinLookAlikes - 1 == 0x180 - 0xC0);

char PlainLookAlike(char32_t c) {
  if (c >= 0xC0 && c < 0x180) return kLatinLookAlikes[c - 0xC0];
  if (c >= 0x2018 && c <= 0x201B) return '\'';
  if (c >= 0x201C && c <= 0x201F) return '"';
  if (c >= 0x2010 && c <= 0x2015) return '-';
  return '?';
}

bool IsControl(char32_t c) { return c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F); }

}  // namespace

std::string Utf8ToCp437Text(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    const Utf8Char step = DecodeUtf8(utf8);
    utf8.remove_prefix(step.length);
    if (step.state != Utf8Char::State::kComplete || IsControl(step.character)) continue;
    std::optional<uint8_t> code = UnicodeToCp437(step.character);
    out += code ? static_cast<char>(*code) : PlainLookAlike(step.character);
  }
  return out;
}

std::string Utf8ToCp437(std::string_view utf8) {
  bool exact = true;
  return ConvertUtf8(utf8, exact);
}

std::optional<std::string> Utf8ToCp437Exactly(std::string_view utf8) {
  bool exact = true;
  std::string bytes = ConvertUtf8(utf8, exact);
  if (!exact) return std::nullopt;
  return bytes;
}

}  // namespace wkup
