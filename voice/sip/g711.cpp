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

int16_t UlawToLinear(uint8_t code) {
  int bits = ~code & 0xFF;
  int segment = (bits >> 4) & 0x07;
  int magnitude = ((((bits & 0x0F) << 3) + kUlawBias) << segment) - kUlawBias;
  return static_cast<int16_t>((bits & 0x80) ? -magnitude : magnitude);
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

int16_t AlawToLinear(uint8_t code) {
  int bits = code ^ 0x55;
  int segment = (bits >> 4) & 0x07;
  int magnitude = ((bits & 0x0F) << 4) + 8;
  if (segment != 0) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<int16_t>((bits & 0x80) ? magnitude : -magnitude);
}

}  // namespace wkup::voice::sip
