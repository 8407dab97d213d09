// The display palette and its fade; the title sequence.
#pragma once

#include <array>
#include <cstdint>

namespace wkup {

// Program-wide (named in records/globals.h): the palette as SavePalette last
// read it, from which every fade scales; and the values the last FadePalette
// computed and sent, from byte 0 on.
extern std::array<uint8_t, 768> SavedPalette;
extern std::array<uint8_t, 768> ScaledPalette;
// Both back to zeros, as at start-up.
void ClearPaletteBuffers();

// Reads all 256 entries of the display palette into SavedPalette.
void SavePalette();
// Writes count entries from entry first on, each component of SavedPalette
// scaled to level (0 black .. 128 as saved; only the low 8 bits count, more
// than 128 counts as 128), in one burst at the start of a vertical retrace.
void FadePalette(uint16_t level, uint16_t first, uint16_t count);
// The two title pictures, each faded in from black and out again.
void TitleSequence();

}  // namespace wkup
