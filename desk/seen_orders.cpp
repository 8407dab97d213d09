#include "desk/seen_orders.h"

#include <cstring>

#include "base/content_hash.h"

namespace wkup::desk {

namespace {

uint32_t HashOf(const WakeupRecord& record) {
  return static_cast<uint32_t>(ContentHash({reinterpret_cast<const char*>(&record), sizeof record}) >> 32);
}

std::size_t SlotsFor(std::size_t most) {
  std::size_t slots = 16;
  while (slots < 2 * most) slots *= 2;
  return slots;
}

}  // namespace

SeenOrders::SeenOrders(std::size_t most) : slots_(SlotsFor(most), Bucket{0, -1}) { seen_.reserve(most); }

std::size_t SeenOrders::Slot(const WakeupRecord& record, const OrderPlan& plan, uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Bucket slot = slots_[at];
    if (slot.index < 0) return at;
    if (slot.hash != hash) continue;
    const Seen& seen = seen_[static_cast<std::size_t>(slot.index)];
    if (std::memcmp(seen.record, &record, sizeof record) == 0 && *seen.plan == plan) return at;
  }
}

void SeenOrders::Grow() {
  std::vector<Bucket> larger(SlotsFor(seen_.size() + 1), Bucket{0, -1});
  slots_.swap(larger);
  const std::size_t mask = slots_.size() - 1;
  for (const Bucket& slot : larger) {
    if (slot.index < 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].index >= 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

int SeenOrders::Add(const WakeupRecord& record, const OrderPlan& plan, int at) {
  if (2 * (seen_.size() + 1) > slots_.size()) Grow();
  const uint32_t hash = HashOf(record);
  const std::size_t slot = Slot(record, plan, hash);
  if (slots_[slot].index >= 0) return seen_[static_cast<std::size_t>(slots_[slot].index)].at;
  slots_[slot] = {hash, static_cast<int32_t>(seen_.size())};
  seen_.push_back({&record, &plan, at});
  return 0;
}

int SeenOrders::Find(const WakeupRecord& record, const OrderPlan& plan) const {
  const std::size_t slot = Slot(record, plan, HashOf(record));
  return slots_[slot].index >= 0 ? seen_[static_cast<std::size_t>(slots_[slot].index)].at : 0;
}

}  // namespace wkup::desk
