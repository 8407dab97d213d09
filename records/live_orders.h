// The orders as values: the live orders for a telephone, and their changes
// (append, change, cancel) with their plans, for everything but the forms
// and the call run (which keep the numbered files and G.Record): the
// desk's wkup-orders, self-service, the dialer's end of a call, the PMS
// link.
//
// A telephone is compared as it is dialled (DialString): "555-0606",
// "555 0606" and "5550606" are one telephone; a Phone that dials nothing
// matches nothing. Changes keep the Phone as it was typed.
//
// Every change is made in one step under the record file's locks (the data
// directory's shared lock, then RecordWriteLock's exclusive lock on
// wkupinfo.dat), the side store first and then the records, flushed to disk,
// by the protocol of records/order_plans.h. Nothing here touches G or the
// numbered files.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_date.h"
#include "records/order_plans.h"
#include "records/record.h"

namespace wkup {

// A live order (CallRunSkips false) as read: where it was, its bytes, its
// plan. Given back to ChangeOrder or CancelOrder, it is the order to change:
// found again by recordNumber and its bytes (after a purge, by its bytes
// alone when no other live order holds the same) with the same plan, else
// the change is refused as made meanwhile.
struct LiveOrder {
  int32_t recordNumber = 0;  // from 1
  WakeupRecord record{};
  OrderPlan plan;
  // The same record number, bytes and plan.
  bool operator==(const LiveOrder& other) const;
};

// Whether two telephone numbers dial the same (DialString), and dial
// something.
bool SameTelephone(std::string_view a, std::string_view b);

// Every live order with its plan, in file order.
std::vector<LiveOrder> ReadLiveOrders();
// The live orders for the telephone phone, in file order: the one place
// that says which orders a telephone has.
std::vector<LiveOrder> FindLiveOrders(std::string_view phone);

// The orders as they are under the write lock, and the changes asked for;
// EditOrders commits them together.
class OrderEdit {
 public:
  // The live orders, with what was asked so far applied: those of the file
  // in file order, then those appended.
  const std::vector<LiveOrder>& Live() const;
  std::vector<LiveOrder> LiveFor(std::string_view phone) const;
  // An order appended behind the last whole record.
  void Append(const WakeupRecord& record, const OrderPlan& plan = {});
  // Orders appended in turn, as Append appends each (plans[i] for
  // records[i], daily where plans has none); moved in, for many at once.
  void Append(std::vector<WakeupRecord> records, std::map<std::size_t, OrderPlan> plans);
  // The order (as Live or an earlier read gave it) gets record and plan;
  // refused when it is not there as given.
  void Change(const LiveOrder& order, const WakeupRecord& record, const OrderPlan& plan);
  // The order marked deleted as delete mode marks it ("deleted" in Name and
  // Phone, the other fields kept); its plan goes.
  void Cancel(const LiveOrder& order);
  // How many orders were appended, changed or cancelled.
  int Changes() const { return changes_; }
  // The whole records of the file, deleted ones too, and those appended.
  int32_t RecordCount() const { return firstAppended_ - 1 + static_cast<int32_t>(appended_.size()); }

 private:
  friend void EditOrders(const std::function<void(OrderEdit&)>& edit);
  // The order as given among Live(): its record number, or refused when it
  // is not there.
  int32_t Locate(const LiveOrder& order) const;
  // Keeps what the file's order becomes, written in place.
  void Written(const LiveOrder& order);
  // The side store, then the records in place, then the appended ones,
  // flushed; fd is the record file, image its bytes, before their plans.
  void Commit(int fd, int refusal, const std::string& image, const OrderPlans& before) const;
  std::vector<LiveOrder> live_;          // the file's, in file order, the changes applied
  std::vector<LiveOrder> written_;       // records to write in place (a cancel: the marked record)
  std::vector<WakeupRecord> appended_;   // numbered from firstAppended_ (a cancel: the marked record)
  std::map<std::size_t, OrderPlan> appendedPlans_;  // by index into appended_; the others daily
  const OrderPlan& AppendedPlan(std::size_t i) const;
  int32_t firstAppended_ = 1;
  int changes_ = 0;
  mutable std::vector<LiveOrder> view_;  // Live() once orders are appended
  mutable bool viewStale_ = true;
};

// Runs edit on the orders of the current directory under the write lock and
// commits what it asked for in one step, flushed. A Failure thrown by edit,
// or a refusal, commits nothing. Refused, with the reason, when the orders
// would pass kMaxRecords, or when a plan is set while the store is damaged.
void EditOrders(const std::function<void(OrderEdit&)>& edit);

// One change each, as EditOrders makes it.
void AppendOrder(const WakeupRecord& record, const OrderPlan& plan = {});
void ChangeOrder(const LiveOrder& order, const WakeupRecord& record, const OrderPlan& plan);
void CancelOrder(const LiveOrder& order);
// Every live order for the telephone marked deleted (a check-out); how many.
int CancelLiveOrders(std::string_view phone);

// After the call of a dated order ended, whatever its outcome: the live
// orders for the telephone at the message's wake-up time (WKUPhhmm.zvd,
// letters as capitals) whose last day is day are marked deleted, so that
// the purge removes them; how many.
int EndCalledOrders(std::string_view phone, std::string_view message, CivilDate day);
// Drops the side store's entries that name no order of the record file
// (records/order_plans.h, "unmatched"), once the desk has seen them; how
// many.
int ForgetUnmatchedPlans();

// Marks deleted the dated orders whose last call can no longer come: more
// than 12 hours past their last day's wake-up time (the end of that day for
// a time that is not "hhmm"); how many.
int EndExpiredOrders(std::time_t now);

}  // namespace wkup
