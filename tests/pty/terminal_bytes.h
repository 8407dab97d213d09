// Reading what a program wrote to its terminal: colour redefinitions, and
// control bytes that stand outside any escape sequence.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wkup::pty {

// One colour slot redefined: xterm's OSC 4 or the Linux console's OSC P.
struct PaletteSet {
  int slot = 0;
  std::array<int, 3> rgb{};  // 0 to 255
  std::size_t offset = 0;    // where its sequence begins
  std::size_t length = 0;    // bytes of the sequence
};
std::vector<PaletteSet> PaletteSets(std::string_view bytes);

// The bytes of each fade step's palette sets and of the cursor position
// that follows them. A step sends its colours in order and white (slot 15)
// last, so each step ends with a set of slot 15.
std::vector<std::size_t> PaletteStepBytes(std::string_view bytes);
// The length of a cursor position sequence (CSI ... H) at offset, or 0.
std::size_t CursorPositionAt(std::string_view bytes, std::size_t offset);

// The control bytes (below 32, and 127) outside escape sequences, other
// than those that move the cursor or shift character sets (CR, LF, BS, TAB,
// SO, SI). A BEL counts: only Tone may ring the bell.
std::string StrayControlBytes(std::string_view bytes);

// Bytes with every control byte written as \xNN, for messages.
std::string Printable(std::string_view bytes);

}  // namespace wkup::pty
