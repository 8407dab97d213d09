#include "voice/order_check.h"

#include "base/failure.h"
#include "base/message_name.h"
#include "base/text.h"
#include "records/live_orders.h"
#include "records/record.h"
#include "records/record_file.h"
#include "voice/due_calls.h"

namespace wkup::voice {

std::optional<CallOrder> FindLiveOrder(const std::string& number, const std::string& message) {
  std::optional<MessageName> name = MessageName::Parse(message);
  if (!name) return std::nullopt;
  const CivilDate day = MessageCallDay(message, std::time(nullptr));
  for (const LiveOrder& order : FindLiveOrders(number)) {
    if (!MessageName::KeyMatches(name->Key(), kWakeTimeField.Of(order.record)) || !order.plan.RingsOn(day))
      continue;
    return CallOrder{TrimRight(kNameField.Of(order.record)), order.plan.language, order.record, order.plan};
  }
  return std::nullopt;
}

std::vector<std::time_t> OrderCallsAhead(std::time_t now, std::time_t until) {
  std::vector<Order> orders;
  try {
    ForEachOrder([&orders](const Order& order) {
      orders.push_back(order);
      return true;
    });
  } catch (const Failure&) {
    return {};  // the guests' calls then find the orders unreadable themselves
  }
  return DueCallTimes(orders, now - kHandOverSeconds, until);
}

void EndOrdersOfCall(const std::string& number, const std::string& message,
                     const std::function<void(const std::string&)>& report) {
  try {
    EndCalledOrders(number, message, MessageCallDay(message, std::time(nullptr)));
  } catch (const Failure& failure) {
    report(std::string("cannot mark the dated orders of this call deleted: ") + failure.what());
  }
}

}  // namespace wkup::voice
