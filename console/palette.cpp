#include "console/palette.h"

#include "console/console.h"

namespace wkup {

std::array<uint8_t, 768> SavedPalette{};
std::array<uint8_t, 768> ScaledPalette{};

std::array<uint8_t, 768> DefaultVgaPalette() {
  std::array<uint8_t, 768> p{};
  // Entries 0 to 63: the 64 colours of the EGA, bits rgbRGB.
  for (int i = 0; i < 64; ++i) {
    p[3 * i] = static_cast<uint8_t>(((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21);
    p[3 * i + 1] = static_cast<uint8_t>(((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21);
    p[3 * i + 2] = static_cast<uint8_t>((i & 1) * 42 + ((i >> 3) & 1) * 21);
  }
  return p;
}

void SavePalette() {}
void FadePalette(uint16_t, uint16_t, uint16_t) {}
void TitleSequence() {}

}  // namespace wkup
