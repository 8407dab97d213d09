#include "desk/order_days.h"

#include <cstdio>

#include "base/cp437.h"
#include "base/local_time.h"
#include "base/text.h"
#include "records/record.h"

namespace wkup::desk {

namespace {

std::string Hex(uint64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
  return text;
}

std::string OrderText(const WakeupRecord& record) {
  return "\"" + Cp437ToUtf8(TrimRight(kNameField.Of(record))) + "\" " +
         Cp437ToUtf8(TrimRight(kPhoneField.Of(record))) + " at " + Cp437ToUtf8(kWakeTimeField.Of(record));
}

}  // namespace

std::vector<std::string> PlanCells(const OrderPlan& plan) {
  if (plan.days == OrderDays::Daily) return {"", "", plan.language};
  return {IsoDateText(plan.first), IsoDateText(plan.last), plan.language};
}

std::optional<CivilDate> ParseDeskDate(std::string_view text, CivilDate today) {
  if (text == "today") return today;
  if (text == "tomorrow") return AddDays(today, 1);
  return ParseIsoDate(text);
}

std::string DateProblem(std::string_view text) {
  return "\"" + std::string(text) + "\" is not a day of the calendar from " + std::to_string(kFirstDateYear) +
         " to " + std::to_string(kLastDateYear) + " (YYYY-MM-DD, today or tomorrow)";
}

std::string PlanProblem(OrderPlan& plan, std::string_view wakeTime, std::time_t now) {
  if (!plan.language.empty()) {
    std::optional<std::string> code = LanguageCode(plan.language);
    if (!code)
      return "\"" + plan.language + "\" is not a language code (two or three letters, then -subtags: en, de, pt-BR)";
    plan.language = *code;
  }
  if (plan.days == OrderDays::Daily) return "";
  if (plan.last < plan.first)
    return "the stay ends on " + IsoDateText(plan.last) + ", before it begins on " + IsoDateText(plan.first);
  // A last day after today's cannot have passed (and needs no mktime,
  // which looks at the time zone's file each time).
  if (LocalDate(now) < plan.last) return "";
  std::optional<ClockTime> clock = ParseClockTime(wakeTime);
  const std::time_t lastCall = clock ? LocalMoment(plan.last, clock->hour, clock->minute)
                                     : LocalMoment(AddDays(plan.last, 1), 0, 0);
  if (lastCall < now - now % 60)
    return "its " + std::string(plan.days == OrderDays::Once ? "call" : "last call") + " at " +
           (clock ? LocalTimeText(lastCall, "%H:%M") + " on " : std::string()) + IsoDateText(plan.last) +
           " has passed";
  return "";
}

OrderPlan PlanOfCells(std::string_view from, std::string_view until, std::string_view language,
                      std::string& problem) {
  OrderPlan plan;
  plan.language = std::string(language);
  if (from.empty() && until.empty()) return plan;
  if (from.empty() || until.empty()) {
    problem = "From and Until are given together (the same day for one call), or neither for a daily order";
    return plan;
  }
  std::optional<CivilDate> first = ParseIsoDate(from), last = ParseIsoDate(until);
  if (!first || !last) {
    problem = std::string(first ? "Until" : "From") + ": " + DateProblem(first ? until : from);
    return plan;
  }
  plan.days = *first == *last ? OrderDays::Once : OrderDays::Stay;
  plan.first = *first;
  plan.last = *last;
  return plan;
}

std::string DaysCell(const OrderPlan& plan) {
  switch (plan.days) {
    case OrderDays::Daily: break;
    case OrderDays::Once: return "once " + IsoDateText(plan.first);
    case OrderDays::Stay: return IsoDateText(plan.first) + ".." + IsoDateText(plan.last);
  }
  return "daily";
}

std::vector<std::string> StoreProblems(const OrderPlans& plans) {
  std::vector<std::string> lines;
  const std::string store = kOrderPlanFileName;
  switch (plans.match) {
    case PlanMatch::NoStore:
    case PlanMatch::Current:
    case PlanMatch::Previous: break;
    case PlanMatch::Damaged:
      lines.push_back(store + " is damaged (" + plans.damage + "): no order's days or language are used, every " +
                      "order rings daily; move it away (mv " + store + " " + store + ".damaged) and set them again");
      break;
    case PlanMatch::ByContents:
      lines.push_back(store + " was written for another " + kRecordFileName + " (" +
                      std::to_string(plans.storeLength) + " bytes, hash " + Hex(plans.storeHash) + "; the file is " +
                      std::to_string(plans.fileLength) + " bytes, hash " + Hex(plans.fileHash) +
                      "): it was changed by a program that does not keep the days, or restored alone; each order's "
                      "days are used only where its 105 bytes are there as often as before");
      break;
  }
  for (const UnmatchedPlan& unmatched : plans.unmatched)
    lines.push_back(store + ": the days of the order " + OrderText(unmatched.record) + " (" + DaysCell(unmatched.plan) +
                    (unmatched.plan.language.empty() ? "" : ", " + unmatched.plan.language) +
                    ") name no order of " + kRecordFileName + " and are not used (check --forget-unmatched drops " +
                    "them)");
  return lines;
}

}  // namespace wkup::desk
