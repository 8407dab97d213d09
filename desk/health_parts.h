// The parts of the health check's judgement (desk/health.h) that look at
// the calls: today's outcomes, the calls due so far and those waiting.
#pragma once

#include <string>
#include <vector>

#include "desk/health.h"
#include "desk/todays_calls.h"

namespace wkup::desk {

// The worst state found so far and the problems, in the order found.
struct Verdict {
  HealthStatus status = HealthStatus::Ok;
  std::vector<std::string> problems;
  void Raise(HealthStatus to, const std::string& problem);
};

std::string Count(std::size_t count, const char* one, const char* many);

// The calls due today up to late_minutes (and kDueGraceMinutes) ago, and
// what became of them.
struct DueCheck {
  std::size_t judged = 0;            // due by now, each with an outcome, a job or none
  std::size_t waiting = 0;           // of them, with a job in the spool
  std::size_t unjudged = 0;          // due by now, but the orders changed since their time
  std::vector<std::string> missing;  // of them, with neither: "07:00 555-0100 \"ANNA\""
};
DueCheck CheckDueCalls(const HealthFacts& facts, const CallsOfDay& calls);

std::string TodayLine(const HealthFacts& facts, Verdict& verdict, const CallsOfDay& calls);
std::string DueLine(const HealthFacts& facts, Verdict& verdict, const DueCheck& due, bool diskFull);
std::string WaitingLine(const HealthFacts& facts, Verdict& verdict);

}  // namespace wkup::desk
