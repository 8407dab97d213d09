// The orders seen so far by their 105 bytes and their days, for telling an
// order from a copy of one: the same bytes with other days are another
// order (a stay's next night), with the same days a copy. A flat table,
// so that 32,767 orders cost no allocation each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/order_plans.h"
#include "records/record.h"

namespace wkup::desk {

class SeenOrders {
 public:
  // Room for most orders without growing.
  explicit SeenOrders(std::size_t most);
  // Where the same order (record and plan) was added, or 0; remembers it as
  // at (not 0) unless it was there. record and plan must outlive the table.
  int Add(const WakeupRecord& record, const OrderPlan& plan, int at);
  // Where the same order was added, or 0.
  int Find(const WakeupRecord& record, const OrderPlan& plan) const;

 private:
  struct Seen {
    const WakeupRecord* record;
    const OrderPlan* plan;
    int at;
  };
  // A slot: the hash, so that most probes look no further, and the index
  // into seen_ (-1 for none).
  struct Bucket {
    uint32_t hash;
    int32_t index;
  };
  // The slot of the same order, or of the empty one where it would go.
  std::size_t Slot(const WakeupRecord& record, const OrderPlan& plan, uint32_t hash) const;
  void Grow();
  std::vector<Bucket> slots_;  // a power of two
  std::vector<Seen> seen_;
};

}  // namespace wkup::desk
