// The display palette and its fade; the title sequence.
#pragma once

#include <array>
#include <cstdint>

namespace wkup {

extern std::array<uint8_t, 768> SavedPalette;
extern std::array<uint8_t, 768> ScaledPalette;

void SavePalette();
void FadePalette(uint16_t level, uint16_t first, uint16_t count);
void TitleSequence();

}  // namespace wkup
