#include "desk/order_commands.h"

#include <map>
#include <optional>

#include "base/civil_date.h"
#include "base/cp437.h"
#include "base/dial_string.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/text.h"
#include "desk/order_days.h"
#include "desk/orders.h"
#include "records/live_orders.h"

namespace wkup::desk {

namespace {

[[noreturn]] void Refuse(const std::string& reason) { Fail(FailureKind::InvalidArgument, reason); }

// The options given, by name ("--on"), and the arguments that are none.
struct Given {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // a flag's value is ""
  bool Has(const char* name) const { return options.count(name) != 0; }
  const std::string* Of(const char* name) const {
    auto found = options.find(name);
    return found == options.end() ? nullptr : &found->second;
  }
};

// valued: the options that take a value; flags: those that take none.
Given Parse(const std::vector<std::string>& arguments, std::vector<std::string> valued,
            std::vector<std::string> flags) {
  Given given;
  auto among = [](const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& candidate : names)
      if (candidate == name) return true;
    return false;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      given.positional.push_back(argument);
      continue;
    }
    if (given.options.count(argument) != 0) Refuse(argument + " is given twice");
    if (among(flags, argument)) {
      given.options[argument] = "";
    } else if (among(valued, argument)) {
      if (i + 1 == arguments.size()) Refuse(argument + " wants a value");
      given.options[argument] = arguments[++i];
    } else {
      Refuse("unknown option " + argument);
    }
  }
  return given;
}

void WantPositional(const Given& given, std::size_t count, const char* usage) {
  if (given.positional.size() != count) Refuse(std::string("usage: wkup-orders DIR ") + usage);
}

// The telephone as the desk typed it, checked to fit Phone and to dial.
std::string Room(const std::string& text) {
  std::string bytes;
  std::string problem = FieldProblem(kPhoneField, text, bytes);
  if (!problem.empty()) Refuse("the telephone" + problem.substr(std::string("Phone").size()));
  if (!DialsSomething(bytes)) Refuse("the telephone \"" + text + "\" dials nothing");
  return bytes;
}

// "hhmm" of HHMM or HH:MM.
std::string Time(const std::string& text) {
  std::optional<int> minute = ParseTimeOfDay(text);
  if (!minute) Refuse("\"" + text + "\" is not a time of day from 0000 to 2359 (HHMM or HH:MM)");
  const int hour = *minute / 60, rest = *minute % 60;
  return {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), static_cast<char>('0' + rest / 10),
          static_cast<char>('0' + rest % 10)};
}

std::string Name(const std::string& text) {
  std::string bytes;
  std::string problem = FieldProblem(kNameField, text, bytes);
  if (!problem.empty()) Refuse("the name" + problem.substr(std::string("Name").size()));
  return bytes;
}

CivilDate DateOption(const Given& given, const char* name, CivilDate today) {
  std::optional<CivilDate> date = ParseDeskDate(*given.Of(name), today);
  if (!date) Refuse(std::string(name) + ": " + DateProblem(*given.Of(name)));
  return *date;
}

// The days the options give, over those of plan: --on, --from with
// --until, or --daily; and the language, --language or --no-language.
// Whether any was given.
bool ApplyPlanOptions(const Given& given, CivilDate today, OrderPlan& plan) {
  const bool on = given.Has("--on"), from = given.Has("--from"), until = given.Has("--until");
  const bool daily = given.Has("--daily");
  if (on + (from || until) + daily > 1) Refuse("--on, --from with --until, and --daily go one at a time");
  if (from != until) Refuse("--from and --until go together");
  if (given.Has("--language") && given.Has("--no-language")) Refuse("--language or --no-language, not both");
  if (on) plan = OrderPlan::Once(DateOption(given, "--on", today), plan.language);
  if (from) plan = OrderPlan::Stay(DateOption(given, "--from", today), DateOption(given, "--until", today),
                                   plan.language);
  if (daily) plan = OrderPlan{OrderDays::Daily, {}, {}, plan.language};
  if (const std::string* language = given.Of("--language")) plan.language = *language;
  if (given.Has("--no-language")) plan.language.clear();
  return on || from || daily || given.Has("--language") || given.Has("--no-language");
}

void CheckPlan(OrderPlan& plan, std::string_view wakeTime, std::time_t now) {
  std::string problem = PlanProblem(plan, wakeTime, now);
  if (!problem.empty()) Refuse(problem);
}

std::string Describe(const LiveOrder& order) {
  std::string text = "record " + std::to_string(order.recordNumber) + ": ";
  std::string name = TrimRight(kNameField.Of(order.record));
  if (!name.empty()) text += Cp437ToUtf8(name) + ", ";
  text += Cp437ToUtf8(PhoneText(order.record)) + " at " + std::string(kWakeTimeField.Of(order.record)) + ", " +
          DaysCell(order.plan);
  if (!order.plan.language.empty()) text += ", language " + order.plan.language;
  return text;
}

// The one live order of the telephone the options point to: at a wake-up
// time (--at), ringing on a day (--on); refused when there is none or more.
LiveOrder Select(const OrderEdit& orders, const std::string& room, const std::optional<std::string>& at,
                 const std::optional<CivilDate>& on) {
  std::vector<LiveOrder> found;
  for (const LiveOrder& order : orders.LiveFor(room))
    if ((!at || kWakeTimeField.Of(order.record) == *at) && (!on || order.plan.RingsOn(*on))) found.push_back(order);
  std::string which = (at ? " at " + *at : "") + (on ? " on " + IsoDateText(*on) : "");
  if (found.empty()) Refuse("no live order for " + Cp437ToUtf8(room) + which);
  if (found.size() > 1) {
    std::string list;
    for (const LiveOrder& order : found) list += "\n  " + Describe(order);
    Refuse(Cp437ToUtf8(room) + " has " + std::to_string(found.size()) + " live orders" + which +
           "; choose one with --at HHMM" + (at ? " and --on DATE" : "") + " (checkout cancels them all):" + list);
  }
  return found.front();
}

std::optional<std::string> AtOption(const Given& given) {
  if (const std::string* at = given.Of("--at")) return Time(*at);
  return std::nullopt;
}

}  // namespace

std::string AddCommand(const std::vector<std::string>& arguments, std::time_t now) {
  Given given = Parse(arguments, {"--name", "--on", "--from", "--until", "--language"}, {});
  WantPositional(given, 2, "add ROOM HHMM [--name NAME] [--on DATE | --from DATE --until DATE] [--language CODE]");
  WakeupRecord record{};
  for (const RecordField& field : kRecordFields) field.Store(record, "");
  kPhoneField.Store(record, Room(given.positional[0]));
  const std::string time = Time(given.positional[1]);
  kWakeTimeField.Store(record, time);
  if (const std::string* name = given.Of("--name")) kNameField.Store(record, Name(*name));
  OrderPlan plan;
  ApplyPlanOptions(given, LocalDate(now), plan);
  CheckPlan(plan, time, now);
  LiveOrder added;
  EditOrders([&](OrderEdit& orders) {
    for (const LiveOrder& order : orders.LiveFor(PhoneText(record)))
      if (std::string_view(reinterpret_cast<const char*>(&order.record), kRecordSize) ==
              std::string_view(reinterpret_cast<const char*>(&record), kRecordSize) &&
          order.plan == plan)
        Refuse("the same order is there already: " + Describe(order));
    orders.Append(record, plan);
    added = orders.Live().back();
  });
  return "added " + Describe(added) + "\n";
}

std::string ChangeCommand(const std::vector<std::string>& arguments, std::time_t now) {
  Given given = Parse(arguments, {"--at", "--time", "--name", "--on", "--from", "--until", "--language"},
                      {"--daily", "--no-language"});
  WantPositional(given, 1,
                 "change ROOM [--at HHMM] [--time HHMM] [--name NAME] [--on DATE | --from DATE --until DATE | "
                 "--daily] [--language CODE | --no-language]");
  const std::string room = Room(given.positional[0]);
  const std::optional<std::string> at = AtOption(given);
  std::optional<std::string> time, name;
  if (const std::string* text = given.Of("--time")) time = Time(*text);
  if (const std::string* text = given.Of("--name")) name = Name(*text);
  LiveOrder changed;
  EditOrders([&](OrderEdit& orders) {
    LiveOrder order = Select(orders, room, at, std::nullopt);
    WakeupRecord record = order.record;
    OrderPlan plan = order.plan;
    const bool planChanged = ApplyPlanOptions(given, LocalDate(now), plan);
    if (!time && !name && !planChanged)
      Refuse("nothing to change: give --time, --name, --on, --from with --until, --daily, --language or "
             "--no-language");
    if (time) kWakeTimeField.Store(record, *time);
    if (name) kNameField.Store(record, *name);
    if (planChanged || time) CheckPlan(plan, kWakeTimeField.Of(record), now);
    orders.Change(order, record, plan);
    changed = order;
    changed.record = record;
    changed.plan = plan;
  });
  return "changed " + Describe(changed) + "\n";
}

std::string CancelCommand(const std::vector<std::string>& arguments, std::time_t now) {
  Given given = Parse(arguments, {"--at", "--on"}, {});
  WantPositional(given, 1, "cancel ROOM [--at HHMM] [--on DATE]");
  const std::string room = Room(given.positional[0]);
  const std::optional<std::string> at = AtOption(given);
  std::optional<CivilDate> on;
  if (given.Has("--on")) on = DateOption(given, "--on", LocalDate(now));
  LiveOrder cancelled;
  EditOrders([&](OrderEdit& orders) {
    cancelled = Select(orders, room, at, on);
    orders.Cancel(cancelled);
  });
  return "cancelled " + Describe(cancelled) + "\n";
}

std::string CheckOutCommand(const std::vector<std::string>& arguments) {
  Given given = Parse(arguments, {}, {});
  WantPositional(given, 1, "checkout ROOM");
  const std::string room = Room(given.positional[0]);
  std::vector<LiveOrder> cancelled;
  EditOrders([&](OrderEdit& orders) {
    cancelled = orders.LiveFor(room);
    for (const LiveOrder& order : cancelled) orders.Cancel(order);
  });
  std::string text = "checked out " + Cp437ToUtf8(room) + ": " + std::to_string(cancelled.size()) +
                     (cancelled.size() == 1 ? " order cancelled\n" : " orders cancelled\n");
  for (const LiveOrder& order : cancelled) text += "  " + Describe(order) + "\n";
  return text;
}

}  // namespace wkup::desk
