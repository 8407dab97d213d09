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
#include "records/record_io.h"

namespace wkup::plan_store {

namespace {

constexpr char kMagic[] = "wkupplan";
constexpr std::size_t kMagicSize = 8;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSameAsCurrent = 0xffffffff;

int32_t WholeIn(std::string_view image) { return static_cast<int32_t>(image.size() / kRecordSize); }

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

// The whole records of an image by their bytes, each with its ordinal among
// those of the same bytes.
struct Index {
  std::unordered_map<std::string_view, std::vector<int32_t>> numbers;
  std::vector<uint16_t> ordinal;  // by record number

  explicit Index(std::string_view image) : ordinal(static_cast<std::size_t>(WholeIn(image)) + 1) {
    numbers.reserve(ordinal.size());
    for (int32_t n = 1; n <= WholeIn(image); ++n) {
      std::vector<int32_t>& same = numbers[RecordAt(image, n)];
      ordinal[static_cast<std::size_t>(n)] = static_cast<uint16_t>(same.size());
      same.push_back(n);
    }
  }
  const std::vector<int32_t>* Of(std::string_view bytes) const {
    auto found = numbers.find(bytes);
    return found == numbers.end() ? nullptr : &found->second;
  }
};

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

CivilDate GetDate(Reader& in) {
  const auto day = static_cast<int32_t>(static_cast<uint32_t>(in.Get(4)));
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
  entry.plan.first = GetDate(in);
  entry.plan.last = GetDate(in);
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

Generation GetGeneration(Reader& in, const Generation* current) {
  Generation generation;
  generation.length = in.Get(8);
  generation.hash = in.Get(8);
  const uint64_t count = in.Get(4);
  if (count == kSameAsCurrent && current != nullptr)
    generation.entries = current->entries;
  else
    generation.entries = GetEntries(in, count);
  return generation;
}

bool Fits(const Generation& generation, const OrderPlans& plans) {
  return generation.length == plans.fileLength && generation.hash == plans.fileHash;
}

// Each entry on the record it names, when its bytes are in the file as
// many times as it was written for; otherwise unmatched.
void Apply(const std::vector<const Entry*>& entries, const Index& index, OrderPlans& plans) {
  for (const Entry* entry : entries) {
    const std::vector<int32_t>* same = index.Of(entry->bytes);
    if (same != nullptr && same->size() == entry->copies)
      plans.byRecord[(*same)[entry->ordinal]] = entry->plan;
    else
      plans.unmatched.push_back({RecordOf(entry->bytes), entry->plan});
  }
}

std::vector<const Entry*> Pointers(const std::vector<Entry>& entries) {
  std::vector<const Entry*> pointers;
  for (const Entry& entry : entries) pointers.push_back(&entry);
  return pointers;
}

using Groups = std::unordered_map<std::string_view, std::vector<const Entry*>>;

Groups ByBytes(const std::vector<Entry>& entries) {
  Groups groups;
  for (const Entry& entry : entries) groups[entry.bytes].push_back(&entry);
  return groups;
}

bool CountsFit(const std::vector<const Entry*>& group, const Index& index) {
  const std::vector<int32_t>* same = index.Of(group.front()->bytes);
  std::size_t have = same == nullptr ? 0 : same->size();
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
  for (const auto& [bytes, group] : current) {
    auto before = previous.find(bytes);
    if (CountsFit(group, index) || before == previous.end() || !CountsFit(before->second, index))
      Apply(group, index, plans);
    else
      Apply(before->second, index, plans);
  }
  for (const auto& [bytes, group] : previous)
    if (current.count(bytes) == 0 && CountsFit(group, index)) Apply(group, index, plans);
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
  } else {
    Put(out, store.previous.entries.size(), 4);
    PutEntries(out, store.previous.entries);
  }
  Put(out, store.unmatched.size(), 4);
  PutEntries(out, store.unmatched);
  Put(out, ContentHash(out), 8);
  return out;
}

StoreFile Decode(std::string_view bytes) {
  if (bytes.size() < kMagicSize + 12 || bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize))
    Reader::Damage("it does not begin as this program writes it");
  std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader trailer(bytes.substr(body.size()));
  if (trailer.Get(8) != ContentHash(body)) Reader::Damage("its bytes are not the ones written (the hash differs)");
  Reader in(body);
  in.Take(kMagicSize);
  if (in.Get(4) != kVersion) Reader::Damage("it is of another version");
  StoreFile store;
  store.current = GetGeneration(in, nullptr);
  store.previous = GetGeneration(in, &store.current);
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
    entries.push_back({std::string(bytes), index.ordinal[static_cast<std::size_t>(n)],
                       static_cast<uint16_t>(index.Of(bytes)->size()), plan});
  }
  return entries;
}

OrderPlans Resolve(std::string_view image, const std::optional<std::string>& store) {
  OrderPlans plans;
  plans.fileLength = image.size();
  if (!store) return plans;
  plans.fileHash = ContentHash(image);
  StoreFile file;
  try {
    file = Decode(*store);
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
  } else if (Fits(file.previous, plans)) {
    plans.match = PlanMatch::Previous;
    Apply(Pointers(file.previous.entries), index, plans);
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
  file.current = {newImage.size(), ContentHash(newImage), EntriesOf(newImage, newPlans)};
  const uint64_t oldHash = before.match == PlanMatch::NoStore ? ContentHash(oldImage) : before.fileHash;
  file.previous = {oldImage.size(), oldHash, EntriesOf(oldImage, before.byRecord)};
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
