#include "voice/due_calls.h"

#include <cctype>
#include <set>
#include <utility>

#include "base/dial_string.h"
#include "base/escape.h"
#include "base/local_time.h"
#include "base/message_name.h"

namespace wkup::voice {

namespace {

// Letters, digits and + * # - . _ stay; every other byte is %HH, so that no
// text makes another name or leaves the directory (a job's name starts with
// its minute, never with a dot).
std::string NamePart(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '+' || c == '*' || c == '#' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      AppendHex(out, c, HexCase::Capital);
    }
  }
  return out;
}

}  // namespace

std::string CallName(std::string_view message, std::string_view number) {
  return NamePart(message) + "-" + NamePart(DialString(number));
}

std::vector<int> DueCallMinutes(const std::vector<Order>& orders) {
  std::set<std::pair<int, std::string>> calls;
  std::vector<int> minutes;
  for (const Order& order : orders) {
    if (order.Incomplete() || CallRunSkips(order.record)) continue;
    MessageName message = MessageName::OfWakeTime(kWakeTimeField.Of(order.record));
    std::optional<ClockTime> clock = message.Clock();
    std::string_view number = PhoneText(order.record);
    if (!clock || !DialsSomething(number)) continue;
    if (calls.emplace(clock->MinuteOfDay(), CallName(message.File(), number)).second)
      minutes.push_back(clock->MinuteOfDay());
  }
  return minutes;
}

std::vector<std::time_t> DueCallTimes(const std::vector<Order>& orders, std::time_t after, std::time_t until) {
  std::vector<std::time_t> times;
  for (int minute : DueCallMinutes(orders)) {
    std::time_t at = NearestTimeOfDay(minute / 60, minute % 60, after);
    if (at > after && at <= until) times.push_back(at);
  }
  return times;
}

}  // namespace wkup::voice
