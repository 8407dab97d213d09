#include "voice/sip/g711.h"

namespace wkup::voice::sip {

namespace {

constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;

// The segment (0 to 7) of a magnitude: the place of its highest bit above bit 7.
int Segment(int magnitude) {
  int segment = 0;
  for (int top = magnitude >> 8; top != 0 && segment < 7; top >>= 1) ++segment;
  return segment;
}

}  // namespace

uint8_t LinearToUlaw(int16_t sample) {
  int value = sample;
  int sign = value < 0 ? 0x80 : 0;
  int magnitude = value < 0 ? -value : value;
  if (magnitude > kUlawClip) magnitude = kUlawClip;
  magnitude += kUlawBias;
  int segment = Segment(magnitude);
  int mantissa = (magnitude >> (segment + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (segment << 4) | mantissa));
}

uint8_t LinearToAlaw(int16_t sample) {
  int value = sample;
  int sign = value >= 0 ? 0x80 : 0;
  int magnitude = value < 0 ? -value - 1 : value;
  if (magnitude > 32767) magnitude = 32767;
  int segment = Segment(magnitude);
  int mantissa = segment == 0 ? (magnitude >> 4) & 0x0F : (magnitude >> (segment + 3)) & 0x0F;
  return static_cast<uint8_t>((sign | (segment << 4) | mantissa) ^ 0x55);
}

}  // namespace wkup::voice::sip
