// G.711 (ITU-T): 16-bit linear samples as 8-bit mu-law (PCMU) and A-law
// (PCMA), and back.
#pragma once

#include <cstdint>

namespace wkup::voice::sip {

uint8_t LinearToUlaw(int16_t sample);
uint8_t LinearToAlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
int16_t AlawToLinear(uint8_t code);

}  // namespace wkup::voice::sip
