// Whether a call is still wanted: a live order in the record file of the
// current (data) directory for the call's telephone and wake-up time that
// rings on the call's day.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/order_plans.h"
#include "records/record.h"

namespace wkup::voice {

// The order a call is for.
struct CallOrder {
  std::string name;      // the guest's Name, blanks at the end cut
  std::string language;  // the order's language code; "" for the default voice
  WakeupRecord record{};
  OrderPlan plan;
};

// The first live order (records/live_orders.h: its telephone dialled as
// number is) whose wake-up time is the one of the message WKUPhhmm.zvd
// (letters compared as capitals, as the call run names the message) and
// that rings on the call's day (the day of the nearest moment of that time,
// as the call run dates it); no value when there is none. Read under the
// data directory's shared lock, never through a link; fails when the orders
// cannot be read.
std::optional<CallOrder> FindLiveOrder(const std::string& number, const std::string& message);

// The moments up to until at which the orders of the current directory
// make calls due (voice/due_calls.h): from the minute that began within
// the last kHandOverSeconds (its calls may still be being handed over) on.
// None when the orders cannot be read.
constexpr std::time_t kHandOverSeconds = 10;
std::vector<std::time_t> OrderCallsAhead(std::time_t now, std::time_t until);

// After the call of number at the message's time ended, whatever its
// outcome: the dated orders whose last day that was are marked deleted
// (EndCalledOrders). A failure is given to report, never thrown: the call
// has ended either way.
void EndOrdersOfCall(const std::string& number, const std::string& message,
                     const std::function<void(const std::string&)>& report);

}  // namespace wkup::voice
