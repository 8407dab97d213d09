// The side store of the orders' days (records/plan_store.h) on arbitrary
// bytes: any member of the data directory's group can write wkupinfo.plan.
//
// Input: two bytes, the record file's length (low byte first, at most the
// bytes that follow), the record file's bytes, then the store's bytes.
//
// Checked: resolving never fails and never crashes; a store that does not
// decode is Damaged and gives no plan; each plan given names a whole record
// that some entry of the store holds byte for byte; a store that decodes
// encodes to one that decodes to the same entries, and encodes the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "records/order_plans.h"
#include "records/plan_store.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "plan store invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t length = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  const std::string image(input.substr(2, length));
  const std::string store(input.substr(2 + length));
  wkup::OrderPlans plans = wkup::plan_store::Resolve(image, store);
  wkup::plan_store::StoreFile decoded;
  bool decodes = true;
  try {
    decoded = wkup::plan_store::Decode(store);
  } catch (const wkup::Failure&) {
    decodes = false;
  }
  if (!decodes) {
    if (plans.match != wkup::PlanMatch::Damaged || !plans.byRecord.empty()) Broken("an undecodable store used");
    return 0;
  }
  if (plans.match == wkup::PlanMatch::Damaged) Broken("a whole store taken for damaged");
  std::set<std::string> held;
  for (const auto* entries : {&decoded.current.entries, &decoded.previous.entries})
    for (const auto& entry : *entries) held.insert(entry.bytes);
  for (const auto& [number, plan] : plans.byRecord) {
    if (number < 1 || static_cast<std::size_t>(number) * wkup::kRecordSize > image.size())
      Broken("a plan for no whole record");
    if (held.count(image.substr(static_cast<std::size_t>(number - 1) * wkup::kRecordSize, wkup::kRecordSize)) == 0)
      Broken("a plan on a record no entry holds");
    if (plan.IsDefault()) Broken("a default plan given");
  }
  // The previous generation may come back in another order (written as
  // what it changes): encoded again, it is the same.
  const std::string encoded = wkup::plan_store::Encode(decoded);
  const wkup::plan_store::StoreFile again = wkup::plan_store::Decode(encoded);
  if (wkup::plan_store::Encode(again) != encoded || again.current.entries != decoded.current.entries ||
      again.previous.entries.size() != decoded.previous.entries.size())
    Broken("encoding changed the entries");
  return 0;
}
