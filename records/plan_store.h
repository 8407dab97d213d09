// The side store's file (records/order_plans.h): its format, how its
// entries are resolved against the bytes of a record file, and the step of
// a change that writes it. Within records/ only.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/order_plans.h"

namespace wkup::plan_store {

// Whether wkupinfo.plan is there: a change of a record file without one,
// that sets no plan, has nothing to do here.
bool Exists();

// The plans of the record file whose bytes are image, from the store's
// bytes (none: NoStore).
OrderPlans Resolve(std::string_view image, const std::optional<std::string>& store);
// The same with the store of the current directory, read now.
OrderPlans Resolve(std::string_view image);

// Step 3 of a change: the store for newImage with newPlans (by record
// number), the previous generation being oldImage's with before's plans,
// before's unmatched entries kept unless their last day ended before the
// day before now's. Removed (or written empty) when nothing is left.
// before must not be Damaged.
void WriteForChange(const OrderPlans& before, std::string_view oldImage, std::string_view newImage,
                    const std::map<int32_t, OrderPlan>& newPlans, std::time_t now);

// For the numbered files (the forms, AppendRecords): before the bytes of the
// record file open as fd from offset on become bytes, the store is written
// for the file they make. The plans stay with their records; one whose
// record is now deleted goes; appended records get none. Nothing without a
// store; a damaged one is left as it is.
void BeforeRecordBytes(int fd, const std::string& name, off_t offset, std::string_view bytes);

// For the purge: before the record file of the current directory becomes
// the records kept (record numbers, in order), the store is written for it,
// each plan carried to its record's new number.
void BeforePurge(const std::vector<int32_t>& kept);

// The store's format, for its tests.
struct Entry {
  std::string bytes;  // kRecordSize
  uint16_t ordinal = 0;
  uint16_t copies = 0;
  OrderPlan plan;
  bool operator==(const Entry&) const = default;
};
struct Generation {
  uint64_t length = 0;
  uint64_t hash = 0;
  std::vector<Entry> entries;
};
struct StoreFile {
  Generation current;
  Generation previous;
  std::vector<Entry> unmatched;
};
std::string Encode(const StoreFile& store);
// Fails with the reason when bytes are not a whole store. The previous
// generation's entries are made only with previousToo.
StoreFile Decode(std::string_view bytes, bool previousToo = true);
// The entries of the plans by record number of image.
std::vector<Entry> EntriesOf(std::string_view image, const std::map<int32_t, OrderPlan>& plans);

}  // namespace wkup::plan_store
