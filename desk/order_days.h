// The desk's words for when an order rings and in which language
// (records/order_plans.h): the dates it takes, what it refuses, how the
// views and the CSV form show a plan, and what check says of the side store.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_date.h"
#include "records/order_plans.h"

namespace wkup::desk {

// The CSV form's columns after the seven fields: a daily order leaves From
// and Until empty, a once order gives its day in both, a stay its first
// and last day.
inline constexpr const char* kPlanColumns[] = {"From", "Until", "Language"};
constexpr std::size_t kPlanColumnCount = 3;
std::vector<std::string> PlanCells(const OrderPlan& plan);

// A date as the desk types it: YYYY-MM-DD, today or tomorrow; nothing
// for a day that does not exist or another text.
std::optional<CivilDate> ParseDeskDate(std::string_view text, CivilDate today);
// Why text is refused as a date.
std::string DateProblem(std::string_view text);

// The reason a plan is refused for an order of wakeTime at now, or "": a
// stay that ends before it begins, a language that is not a code, an order
// whose last call has passed. language is taken as typed and stored in
// lower case.
std::string PlanProblem(OrderPlan& plan, std::string_view wakeTime, std::time_t now);
// The plan of the CSV cells From, Until and Language; problem says why not.
OrderPlan PlanOfCells(std::string_view from, std::string_view until, std::string_view language,
                      std::string& problem);

// The days column of the views: "daily", "once 2026-12-21",
// "2026-12-21..2026-12-24".
std::string DaysCell(const OrderPlan& plan);

// What check says of the side store beside the record file: damage, a
// store written for another record file, and its entries that name no
// order (each a line).
std::vector<std::string> StoreProblems(const OrderPlans& plans);

}  // namespace wkup::desk
