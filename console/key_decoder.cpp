#include "console/key_decoder.h"

namespace wkup {
KeyDecoder::KeyDecoder(std::vector<std::pair<std::string, int16_t>> extra) : sequences_(std::move(extra)) {}
void KeyDecoder::Feed(std::string_view bytes, std::vector<std::string>& keys) {
  for (char c : bytes) keys.emplace_back(1, c);
}
void KeyDecoder::Flush(std::vector<std::string>&) { held_.clear(); }
}  // namespace wkup
