// The terminal key decoder on arbitrary bytes.
//
// Input: byte 0 chooses the decoder (bit 0: with extra sequences as terminfo
// gives them, some of them clashing with built-in ones) and seeds the split
// points; the rest is the byte stream.
//
// Checked: every key text is one byte (not NUL) or NUL and a scan code;
// there are never more keys than bytes; never more than kMaxHeld bytes are
// held; nothing is held after Flush; and the stream fed whole, one byte at a
// time, or in chunks of random sizes gives the same keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"
#include "console/keys.h"

namespace {

using wkup::KeyDecoder;
using Keys = std::vector<std::string>;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "key decoder invariant broken: %s\n", what);
  std::abort();
}

KeyDecoder MakeDecoder(bool withExtras) {
  if (!withExtras) return KeyDecoder();
  namespace k = wkup::keys;
  return KeyDecoder({{"\x1bOA", k::kUp},
                     {"\x1b[A", k::kDown},
                     {"\x1b[1~", k::kHome},
                     {"\x1b[11;2~", k::ShiftF(1)},
                     {"\x1b[11", k::F(9)},
                     {"\x7f", k::kBackspace},
                     {"\x1b", k::kEsc},
                     {"\x1b\x1b\x1b", k::kInsert},
                     {"\xc3", 'x'}});
}

void CheckKeys(const Keys& keys, std::size_t bytes) {
  if (keys.size() > bytes) Broken("more keys than bytes");
  for (const std::string& k : keys) {
    const bool character = k.size() == 1 && k[0] != '\0';
    const bool extended = k.size() == 2 && k[0] == '\0' && k[1] != '\0';
    if (!character && !extended) Broken("malformed key text");
  }
}

// Feeds the stream in chunks whose sizes come from the seed (0: one piece).
Keys Decode(bool withExtras, std::string_view stream, uint32_t seed, std::size_t maxChunk) {
  KeyDecoder decoder = MakeDecoder(withExtras);
  Keys keys;
  while (!stream.empty()) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t chunk = maxChunk == 0 ? stream.size() : 1 + (seed >> 16) % maxChunk;
    const std::size_t take = chunk < stream.size() ? chunk : stream.size();
    decoder.Feed(stream.substr(0, take), keys);
    stream.remove_prefix(take);
    if (decoder.HeldBytes() > KeyDecoder::kMaxHeld) Broken("too many bytes held");
  }
  decoder.Flush(keys);
  if (decoder.Pending() || decoder.HeldBytes() != 0) Broken("bytes held after Flush");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool withExtras = (data[0] & 1) != 0;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const Keys whole = Decode(withExtras, stream, 0, 0);
  CheckKeys(whole, stream.size());
  if (Decode(withExtras, stream, 0, 1) != whole) Broken("byte-by-byte feeding differs");
  if (Decode(withExtras, stream, data[0], 1 + data[0] % 40) != whole) Broken("chunked feeding differs");
  return 0;
}
