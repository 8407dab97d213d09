#include <map>

#include "base/call_line.h"
#include "base/escape.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "desk/health_parts.h"
#include "voice/due_calls.h"

namespace wkup::desk {

namespace {

// Calls named in a line, and in the summary, at most.
constexpr std::size_t kNamedInLine = 20;
constexpr std::size_t kNamedInSummary = 3;

std::string Trimmed(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

// "07:00 555-0100 \"ANNA\"": a call as people name it.
std::string CallText(std::string_view message, std::string_view number, std::string_view name) {
  std::string text = MessageTimeText(message) + " " + EscapeText(Trimmed(number));
  std::string guest = Trimmed(name);
  if (!guest.empty()) text += " \"" + LoggedName(guest) + "\"";
  return text;
}

// The guest's name as calls.log writes it.
std::string GuestOf(const Order& order) { return LoggedName(Trimmed(kNameField.Of(order.record))); }

std::string CallText(const Order& order) {
  return CallText(MessageName::OfWakeTime(kWakeTimeField.Of(order.record)).File(), PhoneText(order.record),
                  kNameField.Of(order.record));
}

std::string Listed(const std::vector<std::string>& calls, std::size_t most) {
  std::string text;
  for (std::size_t i = 0; i < calls.size() && i < most; ++i) text += (i == 0 ? "" : ", ") + calls[i];
  if (calls.size() > most) text += " and " + std::to_string(calls.size() - most) + " more";
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The last moment a call of today may be due and still have been looked for.
std::time_t LookedForUpTo(const HealthFacts& facts) {
  return facts.now - static_cast<std::time_t>(facts.settings.lateMinutes + kDueGraceMinutes) * 60;
}

}  // namespace

void Verdict::Raise(HealthStatus to, const std::string& problem) {
  if (static_cast<int>(to) > static_cast<int>(status)) status = to;
  problems.push_back(problem);
}

std::string Count(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

DueCheck CheckDueCalls(const HealthFacts& facts, const CallsOfDay& calls) {
  const CivilDate today = LocalDate(facts.now);
  std::map<std::string, const voice::CallJob*> jobs;
  for (const voice::CallJob& job : facts.jobs)
    if (MessageCallDay(job.message, job.handed) == today) jobs[voice::CallName(job.message, job.number)] = &job;
  const std::time_t upTo = LookedForUpTo(facts);
  DueCheck due;
  for (const voice::DueCall& call : voice::DueCalls(facts.todaysOrders)) {
    const Order& order = facts.todaysOrders[call.order];
    const std::time_t at = LocalMoment(today, call.minute / 60, call.minute % 60);
    if (at > upTo) continue;
    if (calls.ended.count(call.name) != 0) {
      ++due.judged;
    } else if (jobs.count(call.name) != 0) {
      ++due.judged;
      ++due.waiting;
    } else if (facts.ordersChanged < at || calls.earlier.count({call.name, GuestOf(order)}) != 0) {
      // The order was there at its time: the record file has not changed
      // since, or the guest's call was made on an earlier day.
      ++due.judged;
      due.missing.push_back(CallText(order));
    } else {
      ++due.unjudged;
    }
  }
  return due;
}

std::string TodayLine(const HealthFacts& facts, Verdict& verdict, const CallsOfDay& calls) {
  std::map<std::string, int> kinds;
  std::size_t recentFailures = 0;
  const std::string recent = LocalTimeText(facts.now - kRecentFailureSeconds, "%Y-%m-%d %H:%M:%S");
  auto failedLately = [&](const LoggedCall& call) {
    return (call.kind == "missed" || call.kind == "failed") && call.at >= recent;
  };
  for (const auto& [name, call] : calls.ended) {
    ++kinds[call.kind];
    if (failedLately(call)) ++recentFailures;
  }
  for (const auto& [name, call] : calls.dayBefore)
    if (failedLately(call)) ++recentFailures;
  std::string line = "today:";
  if (kinds.empty()) line += " no calls";
  bool first = true;
  for (const auto& [kind, count] : kinds) {
    line += std::string(first ? " " : ", ") + std::to_string(count) + " " + EscapeText(kind);
    first = false;
  }
  if (recentFailures > 0)
    verdict.Raise(HealthStatus::Warning,
                  Count(recentFailures, "call", "calls") + " missed or failed in the last hour");
  return line;
}

std::string DueLine(const HealthFacts& facts, Verdict& verdict, const DueCheck& due, bool diskFull) {
  const std::time_t upTo = LookedForUpTo(facts);
  if (LocalDate(upTo) != LocalDate(facts.now)) return "due today: none yet";
  std::string line = "due today by " + LocalTimeText(upTo, "%H:%M") + ": ";
  if (due.judged == 0) {
    line += "none";
  } else {
    line += Count(due.judged, "call", "calls");
    if (due.waiting > 0) line += ", " + std::to_string(due.waiting) + " waiting";
    if (due.missing.empty())
      line += due.judged == 1 ? ", with an outcome" : ", each with an outcome";
    else
      line += ", " + std::to_string(due.missing.size()) +
              " with no outcome in calls.log: " + Listed(due.missing, kNamedInLine);
  }
  if (due.unjudged > 0)
    line += "; " + std::to_string(due.unjudged) + " more not looked for (the orders changed since " +
            (due.unjudged == 1 ? "its time)" : "their times)");
  if (!due.missing.empty()) {
    std::string problem = Count(due.missing.size(), "due call has", "due calls have") + " no outcome in calls.log";
    if (diskFull) problem += ", which cannot grow on a full disk";
    verdict.Raise(HealthStatus::Critical, problem + ": " + Listed(due.missing, kNamedInSummary));
  }
  return line;
}

std::string WaitingLine(const HealthFacts& facts, Verdict& verdict) {
  std::string line = "waiting: " + std::to_string(facts.jobs.size());
  if (facts.badJobs > 0) line += " (and " + Count(facts.badJobs, "unreadable job", "unreadable jobs") + ")";
  // Calls kept by a cause, by the cause, in the order the first was handed over.
  std::vector<std::string> causes;
  std::map<std::string, std::vector<std::string>> held;
  for (const voice::CallJob& job : facts.jobs) {
    if (job.waiting.empty()) continue;
    std::vector<std::string>& calls = held[job.waiting];
    if (calls.empty()) causes.push_back(job.waiting);
    calls.push_back(CallText(job.message, job.number, job.name));
  }
  const bool ownDialer =
      facts.dialer && facts.dialerPid != 0 && (facts.dialerPid < 0 || facts.dialer->pid == facts.dialerPid);
  for (const std::string& cause : causes) {
    const std::vector<std::string>& calls = held[cause];
    line += "; " + std::to_string(calls.size()) + " for " + EscapeText(cause) + ": " + Listed(calls, kNamedInLine);
    // The dialer's own state names its engine's cause already.
    if (ownDialer && EndsWith(cause, facts.dialer->reason)) continue;
    verdict.Raise(HealthStatus::Critical, Count(calls.size(), "call waits: ", "calls wait: ") + EscapeText(cause) +
                                              " (" + Listed(calls, kNamedInSummary) + ")");
  }
  return line;
}

}  // namespace wkup::desk
