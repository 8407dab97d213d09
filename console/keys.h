// KeyCodes: a character key gives its code, an extended key minus its PC
// scan code. Every code the terminal key decoder produces is named here.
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

// A key that has no PC code (Alt+é, Ctrl+Alt+Up, an unknown sequence, a
// character outside code page 437): an extended key that no screen acts on.
constexpr int16_t kUnhandled = -255;

// Ctrl+letter: the control codes 1 to 26 (Ctrl+J, 10, is a line feed, not
// Enter); Ctrl+@ gives the extended code of Ctrl+2 as on a PC.
constexpr int16_t Ctrl(char letter) {
  return static_cast<int16_t>((letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A') + 1);
}
constexpr int16_t kCtrlAt = -3;
// Ctrl with \ ] ^ _: the control codes 28 to 31.
constexpr int16_t kCtrlBackslash = 28;
constexpr int16_t kCtrlRightBracket = 29;
constexpr int16_t kCtrlCaret = 30;
constexpr int16_t kCtrlUnderscore = 31;

// Alt with Backspace, Enter and Tab.
constexpr int16_t kAltBackspace = -14;
constexpr int16_t kAltEnter = -28;
constexpr int16_t kAltTab = -165;

// Ctrl and Alt with the cursor and editing keys.
constexpr int16_t kCtrlLeft = -115;
constexpr int16_t kCtrlRight = -116;
constexpr int16_t kCtrlEnd = -117;
constexpr int16_t kCtrlPgDn = -118;
constexpr int16_t kCtrlHome = -119;
constexpr int16_t kCtrlPgUp = -132;
constexpr int16_t kCtrlUp = -141;
constexpr int16_t kCtrlDown = -145;
constexpr int16_t kCtrlInsert = -146;
constexpr int16_t kCtrlDelete = -147;
constexpr int16_t kAltHome = -151;
constexpr int16_t kAltUp = -152;
constexpr int16_t kAltPgUp = -153;
constexpr int16_t kAltLeft = -155;
constexpr int16_t kAltRight = -157;
constexpr int16_t kAltEnd = -159;
constexpr int16_t kAltDown = -160;
constexpr int16_t kAltPgDn = -161;
constexpr int16_t kAltInsert = -162;
constexpr int16_t kAltDelete = -163;

// F1..F10 are -59..-68, F11 and F12 -133 and -134.
constexpr int16_t F(int n) { return static_cast<int16_t>(n <= 10 ? -(58 + n) : -(122 + n)); }
// Shift+F1..F10 are -84..-93, Shift+F11 and F12 -135 and -136.
constexpr int16_t ShiftF(int n) { return static_cast<int16_t>(n <= 10 ? -(83 + n) : -(124 + n)); }
// Ctrl+F1..F10 are -94..-103, Ctrl+F11 and F12 -137 and -138.
constexpr int16_t CtrlF(int n) { return static_cast<int16_t>(n <= 10 ? -(93 + n) : -(126 + n)); }
// Alt+F1..F10 are -104..-113, Alt+F11 and F12 -139 and -140.
constexpr int16_t AltF(int n) { return static_cast<int16_t>(n <= 10 ? -(103 + n) : -(128 + n)); }

// Alt+letter: minus the scan code of the letter's key.
constexpr int16_t Alt(char letter) {
  constexpr int16_t scan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
  return static_cast<int16_t>(-scan[lower - 'a']);
}
// Alt with a digit of the top row: Alt+1..Alt+9 are -120..-128, Alt+0 -129.
constexpr int16_t AltDigit(char digit) {
  return static_cast<int16_t>(digit == '0' ? -129 : -(120 + (digit - '1')));
}
constexpr int16_t kAltMinus = -130;
constexpr int16_t kAltEquals = -131;

}  // namespace wkup::keys
