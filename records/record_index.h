// The whole records of a record file's bytes by their bytes (for the side
// store, records/order_plans.h): each record's ordinal among those of the
// same bytes, and the numbers of each set of the same bytes. Flat, so that
// 32,767 records cost no allocation each. Within records/ only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wkup {

class RecordIndex {
 public:
  // image must outlive the index.
  explicit RecordIndex(std::string_view image);
  // The numbers (from 1, ascending) of the records whose bytes are bytes;
  // empty for none.
  std::span<const int32_t> Of(std::string_view bytes) const;
  // Record n's ordinal among those of the same bytes (0 for the first).
  uint16_t Ordinal(int32_t n) const { return ordinal_[static_cast<std::size_t>(n)]; }

 private:
  std::string_view Record(int32_t n) const;
  // The slot of the set of bytes, or the empty one where it would go.
  std::size_t Slot(std::string_view bytes, uint32_t hash) const;
  std::string_view image_;
  std::vector<uint16_t> ordinal_;  // by record number
  std::vector<int32_t> slots_;     // a set's index, -1 for none; a power of two
  std::vector<uint32_t> hashes_;   // by set
  std::vector<int32_t> starts_;    // by set, into numbers_; one more at the end
  std::vector<int32_t> numbers_;   // the sets' record numbers, set after set
};

}  // namespace wkup
