#include "records/plan_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "base/content_hash.h"
#include "base/failure.h"
#include "base/replace_file.h"
#include "base/small_file.h"
#include "records/record_index.h"
#include "records/record_io.h"

namespace wkup::plan_store {

namespace {

constexpr char kMagic[] = "wkupplan";
constexpr std::size_t kMagicSize = 8;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSameAsCurrent = 0xffffffff;
constexpr uint32_t kChangedFromCurrent = 0xfffffffe;

int32_t WholeIn(std::string_view image) { return static_cast<int32_t>(image.size() / kRecordSize); }

// The bytes a fingerprint covers: the whole records. An incomplete last
// record (an append cut short) holds no order with a plan.
std::string_view WholeRecordsOf(std::string_view image) {
  return image.substr(0, static_cast<std::size_t>(WholeIn(image)) * kRecordSize);
}

std::string_view RecordAt(std::string_view image, int32_t n) {
  return image.substr(static_cast<std::size_t>(n - 1) * kRecordSize, kRecordSize);
}

WakeupRecord RecordOf(std::string_view bytes) {
  WakeupRecord record{};
  bytes.copy(reinterpret_cast<char*>(&record), kRecordSize);
  return record;
}

bool Deleted(std::string_view bytes) {
  WakeupRecord record = RecordOf(bytes);
  return CallRunSkips(record) || PurgeDrops(record);
}

using Index = RecordIndex;

void Put(std::string& out, uint64_t n, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

void PutEntries(std::string& out, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    out += entry.bytes;
    Put(out, entry.ordinal, 2);
    Put(out, entry.copies, 2);
    Put(out, static_cast<uint8_t>(entry.plan.days), 1);
    Put(out, static_cast<uint32_t>(DayNumber(entry.plan.first)), 4);
    Put(out, static_cast<uint32_t>(DayNumber(entry.plan.last)), 4);
    Put(out, entry.plan.language.size(), 1);
    out += entry.plan.language;
  }
}

// Reads the store's bytes from the front; any shortfall or bad value is
// damage, with its reason.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  std::string_view Take(std::size_t size) {
    if (in_.size() - at_ < size) Damage("it ends early");
    std::string_view part = in_.substr(at_, size);
    at_ += size;
    return part;
  }
  uint64_t Get(int bytes) {
    std::string_view part = Take(static_cast<std::size_t>(bytes));
    uint64_t n = 0;
    for (int i = bytes - 1; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(part[static_cast<std::size_t>(i)]);
    return n;
  }
  bool AtEnd() const { return at_ == in_.size(); }
  [[noreturn]] static void Damage(const std::string& why) { Fail(FailureKind::ReadFailure, why); }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

CivilDate GetDate(Reader& in, bool dated) {
  const auto day = static_cast<int32_t>(static_cast<uint32_t>(in.Get(4)));
  if (!dated) return {};
  CivilDate date = DateOfDayNumber(day);
  if (!IsCivilDate(date.year, date.month, date.day)) Reader::Damage("an entry holds a day out of range");
  return date;
}

Entry GetEntry(Reader& in) {
  Entry entry;
  entry.bytes = std::string(in.Take(kRecordSize));
  entry.ordinal = static_cast<uint16_t>(in.Get(2));
  entry.copies = static_cast<uint16_t>(in.Get(2));
  const uint64_t days = in.Get(1);
  entry.plan.first = GetDate(in, days != 0);
  entry.plan.last = GetDate(in, days != 0);
  entry.plan.language = std::string(in.Take(static_cast<std::size_t>(in.Get(1))));
  entry.plan.days = static_cast<OrderDays>(days);
  const OrderPlan& plan = entry.plan;
  bool valid = days <= 2 && entry.ordinal < entry.copies && plan.first <= plan.last &&
               (plan.days != OrderDays::Once || plan.first == plan.last) &&
               (plan.language.empty() || LanguageCode(plan.language) == plan.language) && !plan.IsDefault();
  if (!valid) Reader::Damage("an entry is not one this program writes");
  return entry;
}

std::vector<Entry> GetEntries(Reader& in, uint64_t count) {
  std::vector<Entry> entries;
  for (uint64_t i = 0; i < count; ++i) entries.push_back(GetEntry(in));
  return entries;
}

// The previous generation: written whole, as the current's, or as what the
// change took from the current's (their indices, ascending) and added.
// Made only when asked for, since a reader of the file the current
// generation describes does not need it.
void GetPrevious(Reader& in, const Generation& current, Generation& previous, bool make) {
  previous.length = in.Get(8);
  previous.hash = in.Get(8);
  const uint64_t count = in.Get(4);
  if (count == kSameAsCurrent) {
    if (make) previous.entries = current.entries;
    return;
  }
  if (count != kChangedFromCurrent) {
    previous.entries = GetEntries(in, count);
    return;
  }
  std::vector<uint32_t> removed(static_cast<std::size_t>(in.Get(4)));
  for (std::size_t i = 0; i < removed.size(); ++i) {
    removed[i] = static_cast<uint32_t>(in.Get(4));
    if (removed[i] >= current.entries.size() || (i > 0 && removed[i] <= removed[i - 1]))
      Reader::Damage("an entry of the previous generation is out of order");
  }
  std::vector<Entry> added = GetEntries(in, in.Get(4));
  if (!make) return;
  std::size_t next = 0;
  for (std::size_t i = 0; i < current.entries.size(); ++i) {
    if (next < removed.size() && removed[next] == i) {
      ++next;
      continue;
    }
    previous.entries.push_back(current.entries[i]);
  }
  previous.entries.insert(previous.entries.end(), added.begin(), added.end());
}

std::string EntryKey(const Entry& entry) {
  std::string key;
  PutEntries(key, {entry});
  return key;
}

// previous as what it takes from current and adds, when that is shorter.
bool PutChanges(std::string& out, const std::vector<Entry>& current, const std::vector<Entry>& previous) {
  std::unordered_map<std::string, int> left;  // previous entries not yet found in current
  for (const Entry& entry : previous) ++left[EntryKey(entry)];
  std::vector<uint32_t> removed;
  for (std::size_t i = 0; i < current.size(); ++i) {
    auto found = left.find(EntryKey(current[i]));
    if (found != left.end() && found->second > 0)
      --found->second;
    else
      removed.push_back(static_cast<uint32_t>(i));
  }
  std::vector<Entry> added;
  for (const Entry& entry : previous) {
    auto found = left.find(EntryKey(entry));
    if (found->second > 0) {
      --found->second;
      added.push_back(entry);
    }
  }
  if (removed.size() + added.size() >= previous.size()) return false;
  Put(out, kChangedFromCurrent, 4);
  Put(out, removed.size(), 4);
  for (uint32_t index : removed) Put(out, index, 4);
  Put(out, added.size(), 4);
  PutEntries(out, added);
  return true;
}

bool Fits(const Generation& generation, const OrderPlans& plans) {
  return generation.length == plans.fileLength && generation.hash == plans.fileHash;
}

// Each entry on the record it names, when its bytes are in the file as
// many times as it was written for; otherwise unmatched.
void Apply(const std::vector<const Entry*>& entries, const Index& index, OrderPlans& plans) {
  for (const Entry* entry : entries) {
    const std::span<const int32_t> same = index.Of(entry->bytes);
    if (!same.empty() && same.size() == entry->copies)
      plans.byRecord[same[entry->ordinal]] = entry->plan;
    else
      plans.unmatched.push_back({RecordOf(entry->bytes), entry->plan});
  }
}

// An append cut short: the file holds the previous generation's records
// and only some of those the change appended after them, so that each
// record is where the current generation has it.
bool AppendCutShort(const StoreFile& file, std::string_view whole) {
  return file.previous.length < whole.size() && whole.size() < file.current.length &&
         ContentHash(whole.substr(0, file.previous.length)) == file.previous.hash;
}

// Each entry on the record its ordinal names among those of its bytes, in a
// file that is a beginning of the one it was written for; an entry whose
// record never landed names no order and goes.
void ApplyInOrder(const std::vector<Entry>& entries, const Index& index, OrderPlans& plans) {
  for (const Entry& entry : entries) {
    const std::span<const int32_t> same = index.Of(entry.bytes);
    if (entry.ordinal < same.size()) plans.byRecord[same[entry.ordinal]] = entry.plan;
  }
}

std::vector<const Entry*> Pointers(const std::vector<Entry>& entries) {
  std::vector<const Entry*> pointers;
  for (const Entry& entry : entries) pointers.push_back(&entry);
  return pointers;
}

// Entries of the same bytes together, in the order they come.
struct Groups {
  std::vector<std::vector<const Entry*>> list;
  std::unordered_map<std::string_view, std::size_t> at;
  const std::vector<const Entry*>* Of(std::string_view bytes) const {
    auto found = at.find(bytes);
    return found == at.end() ? nullptr : &list[found->second];
  }
};

Groups ByBytes(const std::vector<Entry>& entries) {
  Groups groups;
  for (const Entry& entry : entries) {
    auto [where, added] = groups.at.emplace(entry.bytes, groups.list.size());
    if (added) groups.list.emplace_back();
    groups.list[where->second].push_back(&entry);
  }
  return groups;
}

bool CountsFit(const std::vector<const Entry*>& group, const Index& index) {
  const std::size_t have = index.Of(group.front()->bytes).size();
  for (const Entry* entry : group)
    if (entry->copies != have) return false;
  return true;
}

// A record file the store was not written for: each set of identical
// records keeps the entries of the current generation where it is there as
// often as they say, else the previous one's; the current's are unmatched
// otherwise. The previous generation's alone for a set the change removed.
void ApplyByContents(const StoreFile& file, const Index& index, OrderPlans& plans) {
  Groups current = ByBytes(file.current.entries), previous = ByBytes(file.previous.entries);
  for (const std::vector<const Entry*>& group : current.list) {
    const std::vector<const Entry*>* before = previous.Of(group.front()->bytes);
    if (CountsFit(group, index) || before == nullptr || !CountsFit(*before, index))
      Apply(group, index, plans);
    else
      Apply(*before, index, plans);
  }
  for (const std::vector<const Entry*>& group : previous.list)
    if (current.Of(group.front()->bytes) == nullptr && CountsFit(group, index)) Apply(group, index, plans);
}

void RemoveStore() {
  if (unlink(kOrderPlanFileName) == 0) {
    SyncDirectory(".");
    return;
  }
  if (errno == ENOENT) return;
  if (errno != EPERM && errno != EACCES) FailErrno(std::string("cannot remove ") + kOrderPlanFileName);
  // Another user's file in the sticky shared directory: an empty store.
  FileReplacement replacement(kOrderPlanFileName, "", kRecordFileMode);
  replacement.Write(Encode({}));
  replacement.Commit();
}

}  // namespace

bool Exists() {
  struct stat info {};
  return lstat(kOrderPlanFileName, &info) == 0 || errno != ENOENT;
}

std::string Encode(const StoreFile& store) {
  std::string out(kMagic, kMagicSize);
  Put(out, kVersion, 4);
  Put(out, store.current.length, 8);
  Put(out, store.current.hash, 8);
  Put(out, store.current.entries.size(), 4);
  PutEntries(out, store.current.entries);
  Put(out, store.previous.length, 8);
  Put(out, store.previous.hash, 8);
  if (store.previous.entries == store.current.entries) {
    Put(out, kSameAsCurrent, 4);
  } else if (!PutChanges(out, store.current.entries, store.previous.entries)) {
    Put(out, store.previous.entries.size(), 4);
    PutEntries(out, store.previous.entries);
  }
  Put(out, store.unmatched.size(), 4);
  PutEntries(out, store.unmatched);
  Put(out, ContentHash(out), 8);
  return out;
}

StoreFile Decode(std::string_view bytes, bool previousToo) {
  if (bytes.size() < kMagicSize + 12 || bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize))
    Reader::Damage("it does not begin as this program writes it");
  std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader trailer(bytes.substr(body.size()));
  if (trailer.Get(8) != ContentHash(body)) Reader::Damage("its bytes are not the ones written (the hash differs)");
  Reader in(body);
  in.Take(kMagicSize);
  if (in.Get(4) != kVersion) Reader::Damage("it is of another version");
  StoreFile store;
  store.current.length = in.Get(8);
  store.current.hash = in.Get(8);
  store.current.entries = GetEntries(in, in.Get(4));
  GetPrevious(in, store.current, store.previous, previousToo);
  store.unmatched = GetEntries(in, in.Get(4));
  if (!in.AtEnd()) Reader::Damage("it holds more than its entries");
  return store;
}

std::vector<Entry> EntriesOf(std::string_view image, const std::map<int32_t, OrderPlan>& plans) {
  if (plans.empty()) return {};
  Index index(image);
  std::vector<Entry> entries;
  for (const auto& [n, plan] : plans) {
    if (plan.IsDefault() || n < 1 || n > WholeIn(image)) continue;
    std::string_view bytes = RecordAt(image, n);
    entries.push_back({std::string(bytes), index.Ordinal(n), static_cast<uint16_t>(index.Of(bytes).size()), plan});
  }
  return entries;
}

OrderPlans Resolve(std::string_view image, const std::optional<std::string>& store) {
  OrderPlans plans;
  const std::string_view whole = WholeRecordsOf(image);
  plans.fileLength = whole.size();
  if (!store) return plans;
  plans.fileHash = ContentHash(whole);
  StoreFile file;
  try {
    file = Decode(*store, false);
  } catch (const Failure& failure) {
    plans.match = PlanMatch::Damaged;
    plans.damage = failure.what();
    return plans;
  }
  plans.storeLength = file.current.length;
  plans.storeHash = file.current.hash;
  Index index(image);
  if (Fits(file.current, plans)) {
    plans.match = PlanMatch::Current;
    Apply(Pointers(file.current.entries), index, plans);
  } else if (file = Decode(*store, true); Fits(file.previous, plans)) {
    plans.match = PlanMatch::Previous;
    Apply(Pointers(file.previous.entries), index, plans);
  } else if (AppendCutShort(file, whole)) {
    plans.match = PlanMatch::Previous;
    ApplyInOrder(file.current.entries, index, plans);
  } else {
    plans.match = PlanMatch::ByContents;
    ApplyByContents(file, index, plans);
  }
  for (const Entry& entry : file.unmatched) plans.unmatched.push_back({RecordOf(entry.bytes), entry.plan});
  return plans;
}

OrderPlans Resolve(std::string_view image) {
  std::optional<std::string> store;
  try {
    store = ReadSmallFileIfThere(kOrderPlanFileName, kLogFileBound);
  } catch (const Failure& failure) {
    // A link, a FIFO, a file this user may not read: used as a damaged one,
    // reported, never followed.
    OrderPlans plans;
    plans.fileLength = image.size();
    plans.match = PlanMatch::Damaged;
    plans.damage = failure.what();
    return plans;
  }
  return Resolve(image, store);
}

void WriteForChange(const OrderPlans& before, std::string_view oldImage, std::string_view newImage,
                    const std::map<int32_t, OrderPlan>& newPlans, std::time_t now) {
  StoreFile file;
  const std::string_view newWhole = WholeRecordsOf(newImage), oldWhole = WholeRecordsOf(oldImage);
  file.current = {newWhole.size(), ContentHash(newWhole), EntriesOf(newImage, newPlans)};
  const uint64_t oldHash = before.match == PlanMatch::NoStore ? ContentHash(oldWhole) : before.fileHash;
  file.previous = {oldWhole.size(), oldHash, EntriesOf(oldImage, before.byRecord)};
  const CivilDate yesterday = AddDays(LocalDate(now), -1);
  for (const UnmatchedPlan& unmatched : before.unmatched) {
    std::optional<CivilDate> last = unmatched.plan.LastDay();
    std::string bytes(reinterpret_cast<const char*>(&unmatched.record), kRecordSize);
    if (!last || *last >= yesterday) file.unmatched.push_back({bytes, 0, 1, unmatched.plan});
  }
  if (file.current.entries.empty() && file.previous.entries.empty() && file.unmatched.empty()) {
    RemoveStore();
    return;
  }
  FileReplacement replacement(kOrderPlanFileName, "", kRecordFileMode);
  replacement.Write(Encode(file));
  replacement.Commit();
}

void BeforeRecordBytes(int fd, const std::string& name, off_t offset, std::string_view bytes) {
  if (!Exists()) return;
  const std::string image = ReadRecordImage(fd, name);
  OrderPlans before = Resolve(image);
  if (before.match == PlanMatch::Damaged || before.match == PlanMatch::NoStore) return;
  std::string after = image;
  const auto from = static_cast<std::size_t>(offset);
  if (after.size() < from + bytes.size()) after.resize(from + bytes.size(), '\0');
  after.replace(from, bytes.size(), bytes);
  std::map<int32_t, OrderPlan> plans = before.byRecord;
  const auto first = static_cast<int32_t>(from / kRecordSize + 1);
  const auto last = static_cast<int32_t>((from + bytes.size() - 1) / kRecordSize + 1);
  for (int32_t n = first; n <= last && n <= WholeIn(after); ++n)
    if (Deleted(RecordAt(after, n))) plans.erase(n);
  WriteForChange(before, image, after, plans, std::time(nullptr));
}

void BeforePurge(const std::vector<int32_t>& kept) {
  if (!Exists()) return;
  std::string image;
  int fd = TryOpenSmallFile(kRecordFileName, {O_RDONLY, 0});
  if (fd < 0 && errno != ENOENT) FailRecordFileOpen(kRecordFileName);
  if (fd >= 0) {
    try {
      image = ReadRecordImage(fd, kRecordFileName);
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
  }
  OrderPlans before = Resolve(image);
  if (before.match == PlanMatch::Damaged || before.match == PlanMatch::NoStore) return;
  std::string after;
  std::map<int32_t, OrderPlan> plans;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] > WholeIn(image)) continue;
    after += RecordAt(image, kept[i]);
    auto plan = before.byRecord.find(kept[i]);
    if (plan != before.byRecord.end()) plans[static_cast<int32_t>(i + 1)] = plan->second;
  }
  WriteForChange(before, image, after, plans, std::time(nullptr));
}

}  // namespace wkup::plan_store
