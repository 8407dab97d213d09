#include "records/order_plans.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "base/small_file.h"
#include "records/dir_lock.h"
#include "records/plan_store.h"
#include "records/record_io.h"

namespace wkup {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const OrderPlan kDaily{};

}  // namespace

std::optional<std::string> LanguageCode(std::string_view text) {
  if (text.empty() || text.size() > kLanguageCodeMax) return std::nullopt;
  std::string code;
  std::size_t subtag = 0;  // characters of the subtag so far
  bool primary = true;
  for (char c : text) {
    if (c == '-') {
      if (subtag == 0 || (primary && subtag < 2)) return std::nullopt;
      primary = false;
      subtag = 0;
    } else if (IsLetter(c) || (!primary && IsDigit(c))) {
      if (++subtag > (primary ? 3u : 8u)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    code += Lower(c);
  }
  if (subtag == 0 || (primary && subtag < 2)) return std::nullopt;
  return code;
}

OrderPlan OrderPlan::Once(CivilDate day, std::string language) {
  return {OrderDays::Once, day, day, std::move(language)};
}

OrderPlan OrderPlan::Stay(CivilDate first, CivilDate last, std::string language) {
  return {OrderDays::Stay, first, last, std::move(language)};
}

bool OrderPlan::RingsOn(CivilDate day) const {
  return days == OrderDays::Daily || (first <= day && day <= last);
}

std::optional<CivilDate> OrderPlan::LastDay() const {
  if (days == OrderDays::Daily) return std::nullopt;
  return last;
}

std::string OrderPlan::DaysText() const {
  switch (days) {
    case OrderDays::Daily: break;
    case OrderDays::Once: return "once " + IsoDateText(first);
    case OrderDays::Stay: return IsoDateText(first) + " to " + IsoDateText(last);
  }
  return "daily";
}

CivilDate CallDay(std::string_view wakeTime, std::time_t now) {
  std::optional<ClockTime> clock = ParseClockTime(wakeTime);
  if (!clock) return LocalDate(now);
  return LocalDate(NearestTimeOfDay(clock->hour, clock->minute, now));
}

CivilDate MessageCallDay(std::string_view message, std::time_t now) {
  std::optional<MessageName> name = MessageName::Parse(message);
  return CallDay(name ? name->Time() : std::string_view(), now);
}

const OrderPlan& OrderPlans::Of(int32_t recordNumber) const {
  auto found = byRecord.find(recordNumber);
  return found == byRecord.end() ? kDaily : found->second;
}

OrderPlans ForEachPlannedOrder(const std::function<bool(const Order&, const OrderPlan&)>& visit,
                               IncompleteRecord incomplete) {
  // The directory's lock first, so that a purge cannot replace either file
  // meanwhile; the record file's shared lock keeps a change out between
  // the file's read and the store's.
  struct Unlock {
    bool taken;
    ~Unlock() {
      if (taken) UnlockDirectory();
    }
  } unlock{LockDirectoryShared()};
  FinishRecordFileReplacement();
  std::string image;
  OrderPlans plans;
  int fd = TryOpenSmallFile(kRecordFileName, {O_RDONLY, 0});
  if (fd < 0 && errno != ENOENT) FailRecordFileOpen(kRecordFileName);
  if (fd >= 0) {
    struct Close {
      int fd;
      ~Close() { close(fd); }
    } closer{fd};
    RecordFileLock lock(fd, LockKind::Shared, kRecordFileName);
    image = ReadRecordImage(fd, kRecordFileName);
    plans = plan_store::Resolve(image);
  } else {
    plans = plan_store::Resolve(image);  // a store without its record file names no order
  }
  const auto whole = static_cast<int32_t>(image.size() / kRecordSize);
  Order order;
  for (int32_t n = 1; n <= whole; ++n) {
    order.number = n;
    std::memcpy(&order.record, image.data() + static_cast<std::size_t>(n - 1) * kRecordSize, kRecordSize);
    if (!visit(order, plans.Of(n))) return plans;
  }
  const std::size_t rest = image.size() - static_cast<std::size_t>(whole) * kRecordSize;
  if (incomplete == IncompleteRecord::Skip || rest == 0) return plans;
  order.number = whole + 1;
  order.bytes = static_cast<uint8_t>(rest);
  std::memset(&order.record, ' ', kRecordSize);
  std::memcpy(&order.record, image.data() + static_cast<std::size_t>(whole) * kRecordSize, rest);
  visit(order, kDaily);
  return plans;
}

OrderPlans ReadOrderPlans() {
  return ForEachPlannedOrder([](const Order&, const OrderPlan&) { return false; });
}

OrderPlanCache::Stamp OrderPlanCache::StampOf(const char* name) {
  struct stat info {};
  if (lstat(name, &info) != 0) return {};
  return {true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<uint64_t>(info.st_size),
          static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

const OrderPlan& OrderPlanCache::Of(int32_t recordNumber) {
  Stamp store = StampOf(kOrderPlanFileName), records = StampOf(kRecordFileName);
  if (!read_ || !(store == store_) || !(records == records_)) {
    // Without a store nothing is read: every order is daily.
    plans_ = store.there ? ReadOrderPlans() : OrderPlans{};
    store_ = store;
    records_ = records;
    read_ = true;
  }
  return plans_.Of(recordNumber);
}

}  // namespace wkup
