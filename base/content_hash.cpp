#include "base/content_hash.h"

#include <cstring>

namespace wkup {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;

uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

uint64_t Round(uint64_t lane, uint64_t word) { return Rotate(lane + word * kPrime2, 31) * kPrime1; }

uint64_t Word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Every bit of h reaches every other.
uint64_t Finish(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

}  // namespace

// Four lanes of 8-byte words (as xxHash64 mixes them), then the rest.
uint64_t ContentHash(std::string_view bytes) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  for (; left >= 32; left -= 32, at += 32)
    for (int i = 0; i < 4; ++i) lanes[i] = Round(lanes[i], Word(at + 8 * i));
  uint64_t h = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) + Rotate(lanes[3], 18);
  h += bytes.size() * kPrime3;
  for (; left >= 8; left -= 8, at += 8) h = Rotate(h ^ Round(0, Word(at)), 27) * kPrime1 + kPrime3;
  for (; left > 0; --left, ++at) h = Rotate(h ^ (static_cast<unsigned char>(*at) * kPrime3), 11) * kPrime1;
  return Finish(h);
}

}  // namespace wkup
