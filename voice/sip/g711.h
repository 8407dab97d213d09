// G.711 (ITU-T): 16-bit linear samples as 8-bit mu-law (PCMU) and A-law
// (PCMA). The engine only sends audio; the decoders are the tests'.
#pragma once

#include <cstdint>

namespace wkup::voice::sip {

uint8_t LinearToUlaw(int16_t sample);
uint8_t LinearToAlaw(int16_t sample);

}  // namespace wkup::voice::sip
