#include "records/record_index.h"

#include "base/content_hash.h"
#include "records/record.h"

namespace wkup {

namespace {

uint32_t HashOf(std::string_view bytes) { return static_cast<uint32_t>(ContentHash(bytes) >> 32); }

}  // namespace

std::string_view RecordIndex::Record(int32_t n) const {
  return image_.substr(static_cast<std::size_t>(n - 1) * kRecordSize, kRecordSize);
}

std::size_t RecordIndex::Slot(std::string_view bytes, uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const int32_t set = slots_[at];
    if (set < 0) return at;
    const auto s = static_cast<std::size_t>(set);
    if (hashes_[s] == hash && Record(numbers_[static_cast<std::size_t>(starts_[s])]) == bytes) return at;
  }
}

RecordIndex::RecordIndex(std::string_view image) : image_(image) {
  const auto count = static_cast<int32_t>(image.size() / kRecordSize);
  std::size_t size = 16;
  while (size < 2 * static_cast<std::size_t>(count)) size *= 2;
  slots_.assign(size, -1);
  ordinal_.assign(static_cast<std::size_t>(count) + 1, 0);
  // First each record's set, numbered as the sets first come; starts_
  // holds the first record of each set meanwhile.
  std::vector<int32_t> setOf(static_cast<std::size_t>(count) + 1);
  std::vector<int32_t> sizes;
  for (int32_t n = 1; n <= count; ++n) {
    const std::string_view bytes = Record(n);
    const uint32_t hash = HashOf(bytes);
    const std::size_t slot = Slot(bytes, hash);
    if (slots_[slot] < 0) {
      slots_[slot] = static_cast<int32_t>(hashes_.size());
      hashes_.push_back(hash);
      starts_.push_back(static_cast<int32_t>(numbers_.size()));
      numbers_.push_back(n);  // the first of its set, for Slot's comparison
      sizes.push_back(0);
    }
    const auto set = static_cast<std::size_t>(slots_[slot]);
    setOf[static_cast<std::size_t>(n)] = static_cast<int32_t>(set);
    ordinal_[static_cast<std::size_t>(n)] = static_cast<uint16_t>(sizes[set]++);
  }
  // Then the sets' numbers side by side, in record order.
  numbers_.assign(static_cast<std::size_t>(count), 0);
  int32_t at = 0;
  for (std::size_t set = 0; set < sizes.size(); ++set) {
    starts_[set] = at;
    at += sizes[set];
  }
  starts_.push_back(at);
  std::vector<int32_t> filled(starts_.begin(), starts_.end() - 1);
  for (int32_t n = 1; n <= count; ++n)
    numbers_[static_cast<std::size_t>(filled[static_cast<std::size_t>(setOf[static_cast<std::size_t>(n)])]++)] = n;
}

std::span<const int32_t> RecordIndex::Of(std::string_view bytes) const {
  if (bytes.size() != kRecordSize || numbers_.empty()) return {};
  const int32_t set = slots_[Slot(bytes, HashOf(bytes))];
  if (set < 0) return {};
  const auto s = static_cast<std::size_t>(set);
  return {numbers_.data() + starts_[s], static_cast<std::size_t>(starts_[s + 1] - starts_[s])};
}

}  // namespace wkup
