#include "console/terminal_glyphs.h"

#include <algorithm>
#include <iterator>

namespace wkup {

namespace {

struct Entry {
  char32_t character;
  LineDrawing lineDrawing;
  char ascii;
};

// Sorted by character.
constexpr Entry kEntries[] = {
    {U'\u00A0', LineDrawing::kNone, ' '},      //  
    {U'\u00A1', LineDrawing::kNone, '!'},      // ¡
    {U'\u00A2', LineDrawing::kNone, 'c'},      // ¢
    {U'\u00A3', LineDrawing::kSterling, 'L'},  // £
    {U'\u00A5', LineDrawing::kNone, 'Y'},      // ¥
    {U'\u00A7', LineDrawing::kNone, 'S'},      // §
    {U'\u00AA', LineDrawing::kNone, 'a'},      // ª
    {U'\u00AB', LineDrawing::kNone, '<'},      // «
    {U'\u00AC', LineDrawing::kNone, '-'},      // ¬
    {U'\u00B0', LineDrawing::kDegree, 'o'},    // °
    {U'\u00B1', LineDrawing::kPlMinus, '+'},   // ±
    {U'\u00B2', LineDrawing::kNone, '2'},      // ²
    {U'\u00B5', LineDrawing::kNone, 'u'},      // µ
    {U'\u00B6', LineDrawing::kNone, 'P'},      // ¶
    {U'\u00B7', LineDrawing::kBullet, '.'},    // ·
    {U'\u00BA', LineDrawing::kNone, 'o'},      // º
    {U'\u00BB', LineDrawing::kNone, '>'},      // »
    {U'\u00BC', LineDrawing::kNone, '4'},      // ¼
    {U'\u00BD', LineDrawing::kNone, '2'},      // ½
    {U'\u00BF', LineDrawing::kNone, '?'},      // ¿
    {U'\u00C4', LineDrawing::kNone, 'A'},      // Ä
    {U'\u00C5', LineDrawing::kNone, 'A'},      // Å
    {U'\u00C6', LineDrawing::kNone, 'A'},      // Æ
    {U'\u00C7', LineDrawing::kNone, 'C'},      // Ç
    {U'\u00C9', LineDrawing::kNone, 'E'},      // É
    {U'\u00D1', LineDrawing::kNone, 'N'},      // Ñ
    {U'\u00D6', LineDrawing::kNone, 'O'},      // Ö
    {U'\u00DC', LineDrawing::kNone, 'U'},      // Ü
    {U'\u00DF', LineDrawing::kNone, 'B'},      // ß
    {U'\u00E0', LineDrawing::kNone, 'a'},      // à
    {U'\u00E1', LineDrawing::kNone, 'a'},      // á
    {U'\u00E2', LineDrawing::kNone, 'a'},      // â
    {U'\u00E4', LineDrawing::kNone, 'a'},      // ä
    {U'\u00E5', LineDrawing::kNone, 'a'},      // å
    {U'\u00E6', LineDrawing::kNone, 'a'},      // æ
    {U'\u00E7', LineDrawing::kNone, 'c'},      // ç
    {U'\u00E8', LineDrawing::kNone, 'e'},      // è
    {U'\u00E9', LineDrawing::kNone, 'e'},      // é
    {U'\u00EA', LineDrawing::kNone, 'e'},      // ê
    {U'\u00EB', LineDrawing::kNone, 'e'},      // ë
    {U'\u00EC', LineDrawing::kNone, 'i'},      // ì
    {U'\u00ED', LineDrawing::kNone, 'i'},      // í
    {U'\u00EE', LineDrawing::kNone, 'i'},      // î
    {U'\u00EF', LineDrawing::kNone, 'i'},      // ï
    {U'\u00F1', LineDrawing::kNone, 'n'},      // ñ
    {U'\u00F2', LineDrawing::kNone, 'o'},      // ò
    {U'\u00F3', LineDrawing::kNone, 'o'},      // ó
    {U'\u00F4', LineDrawing::kNone, 'o'},      // ô
    {U'\u00F6', LineDrawing::kNone, 'o'},      // ö
    {U'\u00F7', LineDrawing::kNone, '/'},      // ÷
    {U'\u00F9', LineDrawing::kNone, 'u'},      // ù
    {U'\u00FA', LineDrawing::kNone, 'u'},      // ú
    {U'\u00FB', LineDrawing::kNone, 'u'},      // û
    {U'\u00FC', LineDrawing::kNone, 'u'},      // ü
    {U'\u00FF', LineDrawing::kNone, 'y'},      // ÿ
    {U'\u0192', LineDrawing::kNone, 'f'},      // ƒ
    {U'\u0393', LineDrawing::kNone, 'G'},      // Γ
    {U'\u0398', LineDrawing::kNone, 'O'},      // Θ
    {U'\u03A3', LineDrawing::kNone, 'S'},      // Σ
    {U'\u03A6', LineDrawing::kNone, 'F'},      // Φ
    {U'\u03A9', LineDrawing::kNone, 'O'},      // Ω
    {U'\u03B1', LineDrawing::kNone, 'a'},      // α
    {U'\u03B4', LineDrawing::kNone, 'd'},      // δ
    {U'\u03B5', LineDrawing::kNone, 'e'},      // ε
    {U'\u03C0', LineDrawing::kPi, 'p'},        // π
    {U'\u03C3', LineDrawing::kNone, 's'},      // σ
    {U'\u03C4', LineDrawing::kNone, 't'},      // τ
    {U'\u03C6', LineDrawing::kNone, 'f'},      // φ
    {U'\u2022', LineDrawing::kBullet, '.'},    // •
    {U'\u203C', LineDrawing::kNone, '!'},      // ‼
    {U'\u207F', LineDrawing::kNone, 'n'},      // ⁿ
    {U'\u20A7', LineDrawing::kNone, 'P'},      // ₧
    {U'\u2190', LineDrawing::kLArrow, '<'},    // ←
    {U'\u2191', LineDrawing::kUArrow, '^'},    // ↑
    {U'\u2192', LineDrawing::kRArrow, '>'},    // →
    {U'\u2193', LineDrawing::kDArrow, 'v'},    // ↓
    {U'\u2194', LineDrawing::kNone, '-'},      // ↔
    {U'\u2195', LineDrawing::kNone, '|'},      // ↕
    {U'\u21A8', LineDrawing::kNone, '|'},      // ↨
    {U'\u2219', LineDrawing::kBullet, '.'},    // ∙
    {U'\u221A', LineDrawing::kNone, 'V'},      // √
    {U'\u221E', LineDrawing::kNone, '8'},      // ∞
    {U'\u221F', LineDrawing::kNone, 'L'},      // ∟
    {U'\u2229', LineDrawing::kNone, 'n'},      // ∩
    {U'\u2248', LineDrawing::kNone, '~'},      // ≈
    {U'\u2261', LineDrawing::kNone, '='},      // ≡
    {U'\u2264', LineDrawing::kLEqual, '<'},    // ≤
    {U'\u2265', LineDrawing::kGEqual, '>'},    // ≥
    {U'\u2302', LineDrawing::kNone, '^'},      // ⌂
    {U'\u2310', LineDrawing::kNone, '-'},      // ⌐
    {U'\u2320', LineDrawing::kNone, '('},      // ⌠
    {U'\u2321', LineDrawing::kNone, ')'},      // ⌡
    {U'\u2500', LineDrawing::kHLine, '-'},     // ─
    {U'\u2501', LineDrawing::kHLine, '-'},     // ━
    {U'\u2502', LineDrawing::kVLine, '|'},     // │
    {U'\u2503', LineDrawing::kVLine, '|'},     // ┃
    {U'\u250C', LineDrawing::kULCorner, '+'},  // ┌
    {U'\u2510', LineDrawing::kURCorner, '+'},  // ┐
    {U'\u2514', LineDrawing::kLLCorner, '+'},  // └
    {U'\u2518', LineDrawing::kLRCorner, '+'},  // ┘
    {U'\u251C', LineDrawing::kLTee, '+'},      // ├
    {U'\u2524', LineDrawing::kRTee, '+'},      // ┤
    {U'\u252C', LineDrawing::kTTee, '+'},      // ┬
    {U'\u2534', LineDrawing::kBTee, '+'},      // ┴
    {U'\u253C', LineDrawing::kPlus, '+'},      // ┼
    {U'\u2550', LineDrawing::kHLine, '-'},     // ═
    {U'\u2551', LineDrawing::kVLine, '|'},     // ║
    {U'\u2552', LineDrawing::kULCorner, '+'},  // ╒
    {U'\u2553', LineDrawing::kULCorner, '+'},  // ╓
    {U'\u2554', LineDrawing::kULCorner, '+'},  // ╔
    {U'\u2555', LineDrawing::kURCorner, '+'},  // ╕
    {U'\u2556', LineDrawing::kURCorner, '+'},  // ╖
    {U'\u2557', LineDrawing::kURCorner, '+'},  // ╗
    {U'\u2558', LineDrawing::kLLCorner, '+'},  // ╘
    {U'\u2559', LineDrawing::kLLCorner, '+'},  // ╙
    {U'\u255A', LineDrawing::kLLCorner, '+'},  // ╚
    {U'\u255B', LineDrawing::kLRCorner, '+'},  // ╛
    {U'\u255C', LineDrawing::kLRCorner, '+'},  // ╜
    {U'\u255D', LineDrawing::kLRCorner, '+'},  // ╝
    {U'\u255E', LineDrawing::kLTee, '+'},      // ╞
    {U'\u255F', LineDrawing::kLTee, '+'},      // ╟
    {U'\u2560', LineDrawing::kLTee, '+'},      // ╠
    {U'\u2561', LineDrawing::kRTee, '+'},      // ╡
    {U'\u2562', LineDrawing::kRTee, '+'},      // ╢
    {U'\u2563', LineDrawing::kRTee, '+'},      // ╣
    {U'\u2564', LineDrawing::kTTee, '+'},      // ╤
    {U'\u2565', LineDrawing::kTTee, '+'},      // ╥
    {U'\u2566', LineDrawing::kTTee, '+'},      // ╦
    {U'\u2567', LineDrawing::kBTee, '+'},      // ╧
    {U'\u2568', LineDrawing::kBTee, '+'},      // ╨
    {U'\u2569', LineDrawing::kBTee, '+'},      // ╩
    {U'\u256A', LineDrawing::kPlus, '+'},      // ╪
    {U'\u256B', LineDrawing::kPlus, '+'},      // ╫
    {U'\u256C', LineDrawing::kPlus, '+'},      // ╬
    {U'\u2580', LineDrawing::kNone, '"'},      // ▀
    {U'\u2584', LineDrawing::kNone, '_'},      // ▄
    {U'\u2588', LineDrawing::kBlock, '#'},     // █
    {U'\u258C', LineDrawing::kBlock, '#'},     // ▌
    {U'\u2590', LineDrawing::kBlock, '#'},     // ▐
    {U'\u2591', LineDrawing::kBoard, '#'},     // ░
    {U'\u2592', LineDrawing::kBoard, '#'},     // ▒
    {U'\u2593', LineDrawing::kBoard, '#'},     // ▓
    {U'\u25A0', LineDrawing::kBlock, '#'},     // ■
    {U'\u25AC', LineDrawing::kNone, '_'},      // ▬
    {U'\u25B2', LineDrawing::kUArrow, '^'},    // ▲
    {U'\u25BA', LineDrawing::kRArrow, '>'},    // ►
    {U'\u25BC', LineDrawing::kDArrow, 'v'},    // ▼
    {U'\u25C4', LineDrawing::kLArrow, '<'},    // ◄
    {U'\u25CB', LineDrawing::kNone, 'o'},      // ○
    {U'\u25D8', LineDrawing::kNone, 'o'},      // ◘
    {U'\u25D9', LineDrawing::kNone, 'o'},      // ◙
    {U'\u263A', LineDrawing::kNone, 'o'},      // ☺
    {U'\u263B', LineDrawing::kNone, 'o'},      // ☻
    {U'\u263C', LineDrawing::kNone, '*'},      // ☼
    {U'\u2640', LineDrawing::kNone, 'f'},      // ♀
    {U'\u2642', LineDrawing::kNone, 'm'},      // ♂
    {U'\u2660', LineDrawing::kNone, '*'},      // ♠
    {U'\u2663', LineDrawing::kNone, '*'},      // ♣
    {U'\u2665', LineDrawing::kNone, '*'},      // ♥
    {U'\u2666', LineDrawing::kDiamond, '*'},   // ♦
    {U'\u266A', LineDrawing::kNone, 'd'},      // ♪
    {U'\u266B', LineDrawing::kNone, 'd'},      // ♫
};

}  // namespace

PlainGlyph PlainGlyphOf(char32_t character) {
  if (character >= 0x20 && character < 0x7F) return {LineDrawing::kNone, static_cast<char>(character)};
  const Entry* end = std::end(kEntries);
  const Entry* found = std::lower_bound(std::begin(kEntries), end, character,
                                        [](const Entry& e, char32_t c) { return e.character < c; });
  if (found == end || found->character != character) return {};
  return {found->lineDrawing, found->ascii};
}

}  // namespace wkup
