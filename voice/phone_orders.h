// A telephone's wake-up calls as its caller to the account hears of them
// and changes them (self_service): its live orders found as the number is
// dialled (records/live_orders.h), each with the day of its next call, and
// a time set by telephone for the next occurrence of that time.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_date.h"
#include "records/order_plans.h"
#include "voice/settings.h"

namespace wkup::voice {

// A wake-up call of the telephone: its time, its days and the day of its
// next call.
struct PhoneCall {
  std::string time;  // "hhmm"
  OrderPlan plan;
  CivilDate next{};
  bool operator==(const PhoneCall&) const = default;
};

// The day of the next call after now of an order at wakeTime with plan:
// the first day from the next occurrence of that time on which it rings;
// nothing when it rings no more, or wakeTime is no time of day.
std::optional<CivilDate> NextCallDay(std::string_view wakeTime, const OrderPlan& plan, std::time_t now);

// What the time hhmm set by telephone at now becomes: for the order whose
// time it changes (its plan), or for a new order (none). A new order is
// once, for the next occurrence of hhmm, or daily as days says; a daily
// order stays daily, a stay stays the stay while the new time still comes
// in it, and an order for one day (or a stay over for that time) is for the
// next occurrence of hhmm. The language is kept.
PhoneCall TimeSetByPhone(const std::string& hhmm, const std::optional<OrderPlan>& changed, PhoneOrderDays days,
                         std::time_t now);

// What a telephone has, as read at one moment.
struct PhoneOrders {
  std::vector<PhoneCall> calls;      // its calls to come, the next first
  std::optional<OrderPlan> changed;  // the plan of the order a new time changes; none: one is added
};

// The telephone's orders at now, read under the record file's locks.
PhoneOrders OrdersOfTelephone(std::string_view number, std::time_t now);

enum class PhoneChange { Added, Changed, Cancelled, NothingToCancel };

struct PhoneOutcome {
  PhoneChange change = PhoneChange::NothingToCancel;
  int cancelled = 0;  // Cancelled: how many orders
  PhoneCall set;      // Added, Changed: the call as stored
};

// In one step of EditOrders. With hhmm: the order of the number's next call
// (else its first live order) gets that time and TimeSetByPhone's days, its
// Phone as typed, its Name and its other fields kept; a number without a
// live order gets one appended, with name, the number and blank fields.
// Without hhmm: every live order of the number is marked deleted.
PhoneOutcome ApplyByPhone(const std::string& number, const std::string& name,
                          const std::optional<std::string>& hhmm, PhoneOrderDays days, std::time_t now);

}  // namespace wkup::voice
