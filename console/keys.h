// KeyCodes: a character key gives its code, an extended key minus its PC
// scan code.
#pragma once

#include <cstdint>

namespace wkup::keys {

constexpr int16_t kBackspace = 8;
constexpr int16_t kTab = 9;
constexpr int16_t kEnter = 13;
constexpr int16_t kEsc = 27;
constexpr int16_t kShiftTab = -15;
constexpr int16_t kHome = -71;
constexpr int16_t kUp = -72;
constexpr int16_t kPgUp = -73;
constexpr int16_t kLeft = -75;
constexpr int16_t kRight = -77;
constexpr int16_t kEnd = -79;
constexpr int16_t kDown = -80;
constexpr int16_t kPgDn = -81;
constexpr int16_t kInsert = -82;
constexpr int16_t kDelete = -83;

// F1..F10 are -59..-68, F11 and F12 -133 and -134.
constexpr int16_t F(int n) { return static_cast<int16_t>(n <= 10 ? -(58 + n) : -(122 + n)); }
// Shift+F1..F10 are -84..-93, Shift+F11 and F12 -135 and -136.
constexpr int16_t ShiftF(int n) { return static_cast<int16_t>(n <= 10 ? -(83 + n) : -(124 + n)); }

// Alt+letter: minus the scan code of the letter's key.
constexpr int16_t Alt(char letter) {
  constexpr int16_t scan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
  return static_cast<int16_t>(-scan[lower - 'a']);
}

}  // namespace wkup::keys
