#include "voice/phone_orders.h"

#include <algorithm>

#include "base/local_time.h"
#include "records/live_orders.h"
#include "records/record.h"

namespace wkup::voice {

namespace {

// The day of the next moment after now at hhmm.
CivilDate NextOccurrence(ClockTime clock, std::time_t now) {
  CivilDate today = LocalDate(now);
  return LocalMoment(today, clock.hour, clock.minute) > now ? today : AddDays(today, 1);
}

// The telephone's live orders (in file order) at now: its calls to come,
// and the index of the order a new time changes.
struct Survey {
  PhoneOrders orders;
  std::optional<std::size_t> changed;
};

Survey SurveyOf(const std::vector<LiveOrder>& live, std::time_t now) {
  struct Coming {
    std::time_t at;
    std::size_t index;
    PhoneCall call;
  };
  std::vector<Coming> coming;
  for (std::size_t i = 0; i < live.size(); ++i) {
    std::string time(kWakeTimeField.Of(live[i].record));
    std::optional<CivilDate> next = NextCallDay(time, live[i].plan, now);
    if (!next) continue;
    std::optional<ClockTime> clock = ParseClockTime(time);
    coming.push_back({LocalMoment(*next, clock->hour, clock->minute), i, {time, live[i].plan, *next}});
  }
  // The next first; calls at one moment in file order.
  std::stable_sort(coming.begin(), coming.end(), [](const Coming& a, const Coming& b) { return a.at < b.at; });
  Survey survey;
  for (const Coming& call : coming) survey.orders.calls.push_back(call.call);
  if (!coming.empty())
    survey.changed = coming.front().index;
  else if (!live.empty())
    survey.changed = 0;  // an order whose days are over, or whose time is none: set right by the new time
  if (survey.changed) survey.orders.changed = live[*survey.changed].plan;
  return survey;
}

}  // namespace

std::optional<CivilDate> NextCallDay(std::string_view wakeTime, const OrderPlan& plan, std::time_t now) {
  std::optional<ClockTime> clock = ParseClockTime(wakeTime);
  if (!clock) return std::nullopt;
  CivilDate day = NextOccurrence(*clock, now);
  std::optional<CivilDate> last = plan.LastDay();
  if (!last) return day;
  if (day > *last) return std::nullopt;
  return std::max(day, plan.first);
}

PhoneCall TimeSetByPhone(const std::string& hhmm, const std::optional<OrderPlan>& changed, PhoneOrderDays days,
                         std::time_t now) {
  std::optional<ClockTime> clock = ParseClockTime(hhmm);
  CivilDate next = clock ? NextOccurrence(*clock, now) : LocalDate(now);
  OrderPlan plan;
  if (!changed)
    plan = days == PhoneOrderDays::Once ? OrderPlan::Once(next) : OrderPlan{};
  else if (changed->days == OrderDays::Once || (changed->days == OrderDays::Stay && next > changed->last))
    plan = OrderPlan::Once(next, changed->language);
  else
    plan = *changed;
  return {hhmm, plan, NextCallDay(hhmm, plan, now).value_or(next)};
}

PhoneOrders OrdersOfTelephone(std::string_view number, std::time_t now) {
  return SurveyOf(FindLiveOrders(number), now).orders;
}

PhoneOutcome ApplyByPhone(const std::string& number, const std::string& name,
                          const std::optional<std::string>& hhmm, PhoneOrderDays days, std::time_t now) {
  PhoneOutcome outcome;
  EditOrders([&](OrderEdit& orders) {
    std::vector<LiveOrder> live = orders.LiveFor(number);
    if (!hhmm) {
      for (const LiveOrder& order : live) orders.Cancel(order);
      outcome.cancelled = static_cast<int>(live.size());
      outcome.change = live.empty() ? PhoneChange::NothingToCancel : PhoneChange::Cancelled;
      return;
    }
    Survey survey = SurveyOf(live, now);
    outcome.set = TimeSetByPhone(*hhmm, survey.orders.changed, days, now);
    if (survey.changed) {
      // The desk's order: its Phone as typed, its Name and the rest kept.
      const LiveOrder& order = live[*survey.changed];
      WakeupRecord record = order.record;
      kWakeTimeField.Store(record, *hhmm);
      orders.Change(order, record, outcome.set.plan);
      outcome.change = PhoneChange::Changed;
      return;
    }
    WakeupRecord record{};
    for (const RecordField& field : kRecordFields) field.Store(record, "");
    kNameField.Store(record, name);
    kPhoneField.Store(record, number);
    kWakeTimeField.Store(record, *hhmm);
    orders.Append(record, outcome.set.plan);
    outcome.change = PhoneChange::Added;
  });
  return outcome;
}

}  // namespace wkup::voice
