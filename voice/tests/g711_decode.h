// The G.711 decoders, for the tests only: to check what the engine's
// encoders send, and to record what a test telephone hears.
#pragma once

#include <cstdint>

namespace wkup::voice::testing {

inline int16_t UlawToLinear(uint8_t code) {
  constexpr int kUlawBias = 0x84;
  int bits = ~code & 0xFF;
  int segment = (bits >> 4) & 0x07;
  int magnitude = ((((bits & 0x0F) << 3) + kUlawBias) << segment) - kUlawBias;
  return static_cast<int16_t>((bits & 0x80) ? -magnitude : magnitude);
}

inline int16_t AlawToLinear(uint8_t code) {
  int bits = code ^ 0x55;
  int segment = (bits >> 4) & 0x07;
  int magnitude = ((bits & 0x0F) << 4) + 8;
  if (segment != 0) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<int16_t>((bits & 0x80) ? magnitude : -magnitude);
}

}  // namespace wkup::voice::testing
