#include "voice/order_check.h"

#include "base/message_name.h"
#include "base/text.h"
#include "records/record.h"
#include "records/record_file.h"
#include "voice/dial.h"

namespace wkup::voice {

std::optional<WakeupRecord> FindLiveRecord(const std::string& number, const std::string& message) {
  std::optional<MessageName> name = MessageName::Parse(message);
  if (!name) return std::nullopt;
  std::optional<WakeupRecord> found;
  ForEachOrder([&](const Order& order) {
    if (CallRunSkips(order.record) || PhoneText(order.record) != number) return true;
    if (!MessageName::KeyMatches(name->Key(), kWakeTimeField.Of(order.record))) return true;
    found = order.record;
    return false;
  });
  return found;
}

std::optional<LiveOrder> FindLiveOrder(const std::string& number, const std::string& message) {
  std::optional<WakeupRecord> record = FindLiveRecord(number, message);
  if (!record) return std::nullopt;
  return LiveOrder{*record, TrimRight(kNameField.Of(*record)), ""};
}

std::vector<int> DueMinutes() {
  std::vector<int> minutes;
  ForEachOrder([&](const Order& order) {
    std::optional<ClockTime> clock = MessageName::OfWakeTime(kWakeTimeField.Of(order.record)).Clock();
    if (!CallRunSkips(order.record) && clock && DialsSomething(PhoneText(order.record)))
      minutes.push_back(clock->MinuteOfDay());
    return true;
  });
  return minutes;
}

}  // namespace wkup::voice
