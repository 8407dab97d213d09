#include "records/live_orders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/dial_string.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "base/small_file.h"
#include "base/text.h"
#include "records/dir_lock.h"
#include "records/plan_store.h"
#include "records/record_file.h"
#include "records/record_io.h"

namespace wkup {

namespace {

constexpr std::time_t kHalfDay = 12 * 3600;

std::string_view Bytes(const WakeupRecord& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

bool SameBytes(const WakeupRecord& a, const WakeupRecord& b) { return Bytes(a) == Bytes(b); }

std::string Describe(const WakeupRecord& record) {
  return "the order of \"" + TrimRight(kNameField.Of(record)) + "\" for " + std::string(PhoneText(record)) +
         " at " + TrimRight(kWakeTimeField.Of(record));
}

[[noreturn]] void Refuse(const std::string& reason) { Fail(FailureKind::InvalidArgument, reason); }

// The plan as it is stored: a daily plan carries no dates. Refused when it
// is not one a store may hold.
OrderPlan Checked(OrderPlan plan) {
  if (!plan.language.empty() && LanguageCode(plan.language) != plan.language)
    Refuse("\"" + plan.language + "\" is not a language code in lower case (such as en, de or pt-br)");
  switch (plan.days) {
    case OrderDays::Daily: plan.first = plan.last = CivilDate{}; break;
    case OrderDays::Once:
      if (plan.first != plan.last) Refuse("an order for once has one day");
      break;
    case OrderDays::Stay:
      if (plan.last < plan.first)
        Refuse("the stay ends on " + IsoDateText(plan.last) + ", before it begins on " + IsoDateText(plan.first));
      break;
  }
  for (CivilDate date : {plan.first, plan.last})
    if (plan.days != OrderDays::Daily && !IsCivilDate(date.year, date.month, date.day))
      Refuse(IsoDateText(date) + " is not a day of " + std::to_string(kFirstDateYear) + " to " +
             std::to_string(kLastDateYear));
  return plan;
}

void CheckLive(const WakeupRecord& record) {
  if (CallRunSkips(record)) Refuse("an order whose telephone number is \"deleted\" is a deleted order");
}

struct Close {
  int fd;
  ~Close() { close(fd); }
};

// Writes the records of written over their old bytes, in place; on a
// failure the ones written are put back before it goes on.
void WriteInPlace(int fd, int refusal, std::string_view image, const std::vector<LiveOrder>& written) {
  std::size_t done = 0;
  for (; done < written.size(); ++done) {
    const LiveOrder& order = written[done];
    const off_t offset = static_cast<off_t>(order.recordNumber - 1) * static_cast<off_t>(kRecordSize);
    if (WriteFully(fd, Bytes(order.record).data(), kRecordSize, offset) < 0) break;
  }
  if (done == written.size()) return;
  int err = errno;
  for (std::size_t i = 0; i < done; ++i) {
    const off_t offset = static_cast<off_t>(written[i].recordNumber - 1) * static_cast<off_t>(kRecordSize);
    static_cast<void>(WriteFully(fd, image.data() + offset, kRecordSize, offset));
  }
  static_cast<void>(fdatasync(fd));
  if (err == EBADF && refusal != 0) err = refusal;
  errno = err;
  FailErrno(std::string("cannot write ") + kRecordFileName);
}

}  // namespace

bool LiveOrder::operator==(const LiveOrder& other) const {
  return recordNumber == other.recordNumber && SameBytes(record, other.record) && plan == other.plan;
}

bool SameTelephone(std::string_view a, std::string_view b) {
  return DialsSomething(a) && DialString(a) == DialString(b);
}

std::vector<LiveOrder> ReadLiveOrders() {
  std::vector<LiveOrder> orders;
  ForEachPlannedOrder([&](const Order& order, const OrderPlan& plan) {
    if (!CallRunSkips(order.record)) orders.push_back({order.number, order.record, plan});
    return true;
  });
  return orders;
}

std::vector<LiveOrder> FindLiveOrders(std::string_view phone) {
  std::vector<LiveOrder> orders;
  if (!DialsSomething(phone)) return orders;
  const std::string dialled = DialString(phone);
  ForEachPlannedOrder([&](const Order& order, const OrderPlan& plan) {
    if (!CallRunSkips(order.record) && DialString(PhoneText(order.record)) == dialled)
      orders.push_back({order.number, order.record, plan});
    return true;
  });
  return orders;
}

const std::vector<LiveOrder>& OrderEdit::Live() const {
  if (appended_.empty()) return live_;
  if (viewStale_) {
    view_ = live_;
    view_.reserve(live_.size() + appended_.size());
    for (std::size_t i = 0; i < appended_.size(); ++i)
      if (!CallRunSkips(appended_[i]))
        view_.push_back({firstAppended_ + static_cast<int32_t>(i), appended_[i], AppendedPlan(i)});
    viewStale_ = false;
  }
  return view_;
}

std::vector<LiveOrder> OrderEdit::LiveFor(std::string_view phone) const {
  std::vector<LiveOrder> orders;
  for (const LiveOrder& order : Live())
    if (SameTelephone(PhoneText(order.record), phone)) orders.push_back(order);
  return orders;
}

int32_t OrderEdit::Locate(const LiveOrder& order) const {
  const std::vector<LiveOrder>& live = Live();
  for (const LiveOrder& candidate : live)
    if (candidate == order) return candidate.recordNumber;
  // After a purge: by its bytes, when no other live order holds them.
  const LiveOrder* found = nullptr;
  std::size_t same = 0;
  for (const LiveOrder& candidate : live) {
    if (!SameBytes(candidate.record, order.record)) continue;
    ++same;
    if (candidate.plan == order.plan) found = &candidate;
  }
  if (same == 1 && found != nullptr) return found->recordNumber;
  Refuse(Describe(order.record) + " was changed or removed meanwhile: nothing was changed");
}

const OrderPlan& OrderEdit::AppendedPlan(std::size_t i) const {
  static const OrderPlan daily;
  auto found = appendedPlans_.find(i);
  return found == appendedPlans_.end() ? daily : found->second;
}

void OrderEdit::Append(const WakeupRecord& record, const OrderPlan& plan) {
  CheckLive(record);
  OrderPlan checked = Checked(plan);
  if (!checked.IsDefault()) appendedPlans_[appended_.size()] = std::move(checked);
  appended_.push_back(record);
  viewStale_ = true;
  ++changes_;
}

void OrderEdit::Append(std::vector<WakeupRecord> records, std::map<std::size_t, OrderPlan> plans) {
  for (const WakeupRecord& record : records) CheckLive(record);
  for (auto& [i, plan] : plans) {
    if (i >= records.size()) Fail(FailureKind::InvalidArgument, "a plan without its order");
    plan = Checked(std::move(plan));
  }
  changes_ += static_cast<int>(records.size());
  const std::size_t first = appended_.size();
  if (first == 0) {
    appended_ = std::move(records);
  } else {
    appended_.insert(appended_.end(), records.begin(), records.end());
  }
  for (auto& [i, plan] : plans)
    if (!plan.IsDefault()) appendedPlans_[first + i] = std::move(plan);
  viewStale_ = true;
}

void OrderEdit::Change(const LiveOrder& order, const WakeupRecord& record, const OrderPlan& plan) {
  CheckLive(record);
  OrderPlan checked = Checked(plan);
  const int32_t n = Locate(order);
  ++changes_;
  viewStale_ = true;
  if (n >= firstAppended_) {
    const auto i = static_cast<std::size_t>(n - firstAppended_);
    appended_[i] = record;
    if (checked.IsDefault())
      appendedPlans_.erase(i);
    else
      appendedPlans_[i] = std::move(checked);
    return;
  }
  for (LiveOrder& live : live_)
    if (live.recordNumber == n) {
      live.record = record;
      live.plan = std::move(checked);
      Written(live);
      return;
    }
}

void OrderEdit::Cancel(const LiveOrder& order) {
  const int32_t n = Locate(order);
  ++changes_;
  viewStale_ = true;
  if (n >= firstAppended_) {
    WakeupRecord& record = appended_[static_cast<std::size_t>(n - firstAppended_)];
    kNameField.Store(record, kDeletedMark);
    kPhoneField.Store(record, kDeletedMark);
    appendedPlans_.erase(static_cast<std::size_t>(n - firstAppended_));
    return;
  }
  auto at =
      std::find_if(live_.begin(), live_.end(), [n](const LiveOrder& live) { return live.recordNumber == n; });
  LiveOrder cancelled = *at;
  kNameField.Store(cancelled.record, kDeletedMark);
  kPhoneField.Store(cancelled.record, kDeletedMark);
  cancelled.plan = {};
  live_.erase(at);
  Written(cancelled);
}

void OrderEdit::Written(const LiveOrder& order) {
  for (LiveOrder& kept : written_)
    if (kept.recordNumber == order.recordNumber) {
      kept = order;
      return;
    }
  written_.push_back(order);
}

void OrderEdit::Commit(int fd, int refusal, const std::string& image, const OrderPlans& before) const {
  const auto whole = static_cast<int32_t>(image.size() / kRecordSize);
  if (appended_.size() > static_cast<std::size_t>(kMaxRecords - whole))
    Fail(FailureKind::Io, "cannot add " + std::to_string(appended_.size()) + " orders: " + kRecordFileName +
                              " holds " + std::to_string(whole) + ", at most " + std::to_string(kMaxRecords));
  std::map<int32_t, OrderPlan> plans = before.byRecord;
  bool setsPlans = false;
  auto place = [&](int32_t n, const WakeupRecord& record, const OrderPlan& plan) {
    if (plan.IsDefault() || CallRunSkips(record)) {
      plans.erase(n);
    } else {
      plans[n] = plan;
      setsPlans = true;
    }
  };
  for (const LiveOrder& order : written_) place(order.recordNumber, order.record, order.plan);
  for (std::size_t i = 0; i < appended_.size(); ++i)
    place(firstAppended_ + static_cast<int32_t>(i), appended_[i], AppendedPlan(i));
  const std::string_view appended(reinterpret_cast<const char*>(appended_.data()), appended_.size() * kRecordSize);
  const std::size_t start = static_cast<std::size_t>(whole) * kRecordSize;
  if (before.match == PlanMatch::Damaged) {
    if (setsPlans)
      Fail(FailureKind::Io, std::string("cannot set the days or the language of an order: ") + kOrderPlanFileName +
                                " is damaged (" + before.damage + "); wkup-orders check reports it");
  } else if (before.match != PlanMatch::NoStore || setsPlans) {
    // The new file's bytes; only appended ones to an empty file need no copy.
    std::string after;
    std::string_view newImage = appended;
    if (start > 0 || !written_.empty()) {
      after = image.substr(0, start);
      for (const LiveOrder& order : written_)
        after.replace(static_cast<std::size_t>(order.recordNumber - 1) * kRecordSize, kRecordSize,
                      Bytes(order.record));
      after += appended.empty() ? std::string_view(image).substr(start) : appended;
      newImage = after;
    }
    plan_store::WriteForChange(before, image, newImage, plans, std::time(nullptr));
  }
  WriteInPlace(fd, refusal, image, written_);
  try {
    if (!appended.empty())
      AppendRecordBytes(fd, kRecordFileName, static_cast<off_t>(start), appended, refusal);
    else if (fdatasync(fd) != 0)
      FailErrno(std::string("cannot flush ") + kRecordFileName + " to disk");
  } catch (...) {
    // The file as it was, beside the store's previous generation.
    std::vector<LiveOrder> old = written_;
    for (LiveOrder& order : old)
      std::memcpy(&order.record, image.data() + static_cast<std::size_t>(order.recordNumber - 1) * kRecordSize,
                  kRecordSize);
    try {
      WriteInPlace(fd, refusal, image, old);
      static_cast<void>(fdatasync(fd));
    } catch (const Failure&) {
    }
    throw;
  }
}

namespace {

// Runs work on the record file of the current directory opened for
// writing, under the directory's shared lock and the file's exclusive one,
// with its bytes and their plans.
void WithRecordFileLocked(
    const std::function<void(int fd, int refusal, const std::string& image, const OrderPlans& plans)>& work) {
  struct Unlock {
    bool taken;
    ~Unlock() {
      if (taken) UnlockDirectory();
    }
  } unlock{LockDirectoryShared()};
  FinishRecordFileReplacement();
  int refusal = 0;
  int fd = OpenRecordFileFd(kRecordFileName, refusal);
  if (fd < 0) FailRecordFileOpen(kRecordFileName);
  Close closer{fd};
  RecordFileLock lock(fd, LockKind::Exclusive, kRecordFileName);
  const std::string image = ReadRecordImage(fd, kRecordFileName);
  work(fd, refusal, image, plan_store::Resolve(image));
}

}  // namespace

void EditOrders(const std::function<void(OrderEdit&)>& edit) {
  WithRecordFileLocked([&](int fd, int refusal, const std::string& image, const OrderPlans& before) {
    OrderEdit orders;
    const auto whole = static_cast<int32_t>(image.size() / kRecordSize);
    orders.firstAppended_ = whole + 1;
    for (int32_t n = 1; n <= whole; ++n) {
      LiveOrder order{n, {}, before.Of(n)};
      std::memcpy(&order.record, image.data() + static_cast<std::size_t>(n - 1) * kRecordSize, kRecordSize);
      if (!CallRunSkips(order.record)) orders.live_.push_back(order);
    }
    edit(orders);
    if (orders.changes_ > 0) orders.Commit(fd, refusal, image, before);
  });
}

int ForgetUnmatchedPlans() {
  int forgotten = 0;
  WithRecordFileLocked([&](int, int, const std::string& image, const OrderPlans& before) {
    if (before.unmatched.empty() || before.match == PlanMatch::Damaged) return;
    forgotten = static_cast<int>(before.unmatched.size());
    OrderPlans kept = before;
    kept.unmatched.clear();
    plan_store::WriteForChange(kept, image, image, kept.byRecord, std::time(nullptr));
  });
  return forgotten;
}

void AppendOrder(const WakeupRecord& record, const OrderPlan& plan) {
  EditOrders([&](OrderEdit& orders) { orders.Append(record, plan); });
}

void ChangeOrder(const LiveOrder& order, const WakeupRecord& record, const OrderPlan& plan) {
  EditOrders([&](OrderEdit& orders) { orders.Change(order, record, plan); });
}

void CancelOrder(const LiveOrder& order) {
  EditOrders([&](OrderEdit& orders) { orders.Cancel(order); });
}

int CancelLiveOrders(std::string_view phone) {
  int cancelled = 0;
  EditOrders([&](OrderEdit& orders) {
    for (const LiveOrder& order : orders.LiveFor(phone)) orders.Cancel(order);
    cancelled = orders.Changes();
  });
  return cancelled;
}

int EndCalledOrders(std::string_view phone, std::string_view message, CivilDate day) {
  std::optional<MessageName> name = MessageName::Parse(message);
  if (!name || !plan_store::Exists()) return 0;  // without a store no order is dated
  int ended = 0;
  EditOrders([&](OrderEdit& orders) {
    for (const LiveOrder& order : orders.LiveFor(phone))
      if (order.plan.LastDay() == day && MessageName::KeyMatches(name->Key(), kWakeTimeField.Of(order.record)))
        orders.Cancel(order);
    ended = orders.Changes();
  });
  return ended;
}

int EndExpiredOrders(std::time_t now) {
  if (!plan_store::Exists()) return 0;
  int ended = 0;
  EditOrders([&](OrderEdit& orders) {
    const std::vector<LiveOrder> live = orders.Live();
    for (const LiveOrder& order : live) {
      std::optional<CivilDate> last = order.plan.LastDay();
      if (!last) continue;
      std::optional<ClockTime> clock = ParseClockTime(kWakeTimeField.Of(order.record));
      std::time_t lastCall =
          clock ? LocalMoment(*last, clock->hour, clock->minute) : LocalMoment(AddDays(*last, 1), 0, 0);
      if (now - lastCall > kHalfDay) orders.Cancel(order);
    }
    ended = orders.Changes();
  });
  return ended;
}

}  // namespace wkup
