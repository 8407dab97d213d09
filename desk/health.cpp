#include "desk/health.h"

#include <algorithm>
#include <cstdio>

#include "base/escape.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/service_dir.h"
#include "desk/health_parts.h"
#include "voice/backend.h"
#include "voice/capacity.h"

namespace wkup::desk {

namespace {

std::string Minutes(std::time_t seconds) {
  std::time_t minutes = seconds / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

std::string Bytes(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 10 * 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + units[unit];
}

// The job's time: its next attempt, or for the first, its wake-up time.
std::time_t DueAt(const voice::CallJob& job) { return job.started == 0 ? job.due.value_or(job.handed) : job.next; }

bool DiskFull(const HealthFacts& facts) {
  return facts.disk && (facts.disk->freeBytes < kDiskFullBytes || !facts.disk->inodesLeft);
}

// The free space of the data directory's file system, which the schedule,
// the dialer and calls.log write to.
std::string DiskLine(const HealthFacts& facts, Verdict& verdict) {
  if (!facts.disk) return "disk: free space unknown";
  const std::string dir = EscapeText(facts.dataDir.string());
  const std::string free = facts.disk->inodesLeft ? Bytes(facts.disk->freeBytes) + " free" : "no inodes left";
  if (DiskFull(facts)) {
    verdict.Raise(HealthStatus::Critical, "the disk of " + dir + " is full: " + free);
    return "disk: full, " + free;
  }
  if (facts.disk->freeBytes < kDiskLowBytes)
    verdict.Raise(HealthStatus::Warning, "the disk of " + dir + " has only " + free);
  return "disk: " + free;
}

// The service's own folder: what its readers would refuse there.
std::string ServiceLine(const HealthFacts& facts, Verdict& verdict) {
  if (!facts.serviceDir) return "service: no folder " + EscapeText(ServiceDir(facts.dataDir).string()) + " yet";
  std::string line = "service: " + EscapeText(ServiceDir(facts.dataDir).string()) + ", " +
                     Count(facts.serviceFiles, "file", "files");
  if (facts.serviceRefusals.empty())
    return line + (facts.serviceFiles == 1 ? ", the service's" : ", each the service's");
  std::string refused;
  for (const std::string& refusal : facts.serviceRefusals) refused += "; " + EscapeText(refusal);
  std::string first = EscapeText(facts.serviceRefusals.front());
  if (facts.serviceRefusals.size() > 1)
    first += " (and " + Count(facts.serviceRefusals.size() - 1, "file more", "files more") + ")";
  verdict.Raise(HealthStatus::Critical, first);
  return line + refused;
}

// missed: due calls have no outcome, so a schedule that has not run yet
// has cost calls.
std::string ScheduleLine(const HealthFacts& facts, Verdict& verdict, bool missed) {
  if (!facts.tickProblem.empty()) {
    verdict.Raise(HealthStatus::Critical, EscapeText(facts.tickProblem));
    return "schedule: " + EscapeText(facts.tickProblem);
  }
  if (!facts.tick) {
    if (!missed) {
      verdict.Raise(HealthStatus::Warning, "the schedule has not run yet (is wkup-call.timer enabled?)");
      return "schedule: not run yet";
    }
    verdict.Raise(HealthStatus::Critical, "the schedule has never run (is wkup-call.timer enabled?)");
    return "schedule: never run";
  }
  const TickRun& tick = *facts.tick;
  std::string line = "schedule: last run ended " + LocalTimeText(tick.ended, "%Y-%m-%d %H:%M:%S");
  if (tick.status == 0)
    line += ", fine";
  else
    line += ", " + std::string(tick.status == 1 ? "failed: " : "") + EscapeText(tick.reason);
  line += tick.done ? "; last minute completed " + LocalTimeText(*tick.done, "%H:%M") : "; no minute completed";
  // The minute it completed lies ahead of its own clock: it calls nothing before then.
  if (tick.done && *tick.done > tick.ended + 60)
    verdict.Raise(HealthStatus::Critical, "the schedule's last minute completed, " +
                                              LocalTimeText(*tick.done, "%Y-%m-%d %H:%M") +
                                              ", lies ahead of its clock: it calls no minute before then");
  std::time_t age = facts.now - tick.ended;
  if (age > kTickStaleSeconds && DiskFull(facts))
    line += "; not recorded since: the disk is full";
  else if (age > kTickStaleSeconds)
    verdict.Raise(HealthStatus::Critical, "the schedule last ran " + Minutes(age) + " ago");
  if (tick.status == 1)
    verdict.Raise(HealthStatus::Critical, "the schedule failed: " + EscapeText(tick.reason));
  else if (tick.status != 0)
    verdict.Raise(HealthStatus::Warning, EscapeText(tick.reason));
  return line;
}

std::string SettingsLine(const HealthFacts& facts, Verdict& verdict) {
  std::string file = EscapeText(facts.settingsFile.empty() ? "zfax.conf" : facts.settingsFile.string());
  if (!facts.settingsProblem.empty()) {
    verdict.Raise(HealthStatus::Critical, EscapeText(facts.settingsProblem));
    return "settings: " + EscapeText(facts.settingsProblem);
  }
  std::string line = "settings: " + file + ", backend " + voice::BackendName(facts.settings.backend);
  // The package ships the log backend until the SIP settings are made.
  if (facts.settings.backend == voice::CallBackend::Log && facts.packageLayout) {
    const char* only = "calls are only logged, none are placed";
    verdict.Raise(HealthStatus::Warning, "backend = log in " + file + ": " + only);
    line += std::string(" (") + only + ")";
  }
  return line + (facts.serviceUser.empty() ? "" : ", readable by user " + EscapeText(facts.serviceUser));
}

std::string DialerLine(const HealthFacts& facts, Verdict& verdict) {
  if (voice::PlacementOf(facts.settings.backend) != voice::Placement::Spooled)
    return std::string("dialer: not used by backend ") + voice::BackendName(facts.settings.backend);
  std::size_t overdue =
      static_cast<std::size_t>(std::count_if(facts.jobs.begin(), facts.jobs.end(), [&](auto& job) {
        return DueAt(job) <= facts.now - kDialerLateSeconds;
      }));
  if (facts.dialerPid == 0 && facts.settings.selfService)
    verdict.Raise(HealthStatus::Warning,
                  "self_service = yes and no dialer runs to answer the guests' calls (wkup-dialer.service)");
  const char* unanswered = facts.settings.selfService ? ", the guests' calls go unanswered" : "";
  if (facts.dialerPid == 0) {
    if (overdue > 0) {
      verdict.Raise(HealthStatus::Critical,
                    Count(overdue, "call waits", "calls wait") + " past its time and no dialer runs");
      return "dialer: not running, " + Count(overdue, "call", "calls") + " overdue" + unanswered;
    }
    if (facts.settings.selfService) return std::string("dialer: not running") + unanswered;
    return facts.jobs.empty() ? "dialer: not running (nothing to call)" : "dialer: not running yet";
  }
  std::string running =
      "dialer: running" + (facts.dialerPid > 0 ? " (pid " + std::to_string(facts.dialerPid) + ")" : std::string());
  bool own = facts.dialer && (facts.dialerPid < 0 || facts.dialer->pid == facts.dialerPid);
  if (!own) return running;
  switch (facts.dialer->engine) {
    case voice::DialerState::Engine::Failed: {
      std::string why = "the dialer cannot start its call engine: " + EscapeText(facts.dialer->reason);
      verdict.Raise(HealthStatus::Critical, why);
      return running + ", " + why.substr(11) + " (since " + LocalTimeText(facts.dialer->since, "%H:%M:%S") + ")";
    }
    case voice::DialerState::Engine::Ready:
      return running + ", " + (facts.settings.registrar.empty() ? "ready" : "registered") + " since " +
             LocalTimeText(facts.dialer->since, "%H:%M:%S");
    case voice::DialerState::Engine::RegistrationLost: {
      std::string why = "the dialer's call engine places no calls: " + EscapeText(facts.dialer->reason);
      verdict.Raise(HealthStatus::Critical, why);
      return running + ", places no calls: " + EscapeText(facts.dialer->reason) + " (since " +
             LocalTimeText(facts.dialer->since, "%H:%M:%S") + ")";
    }
    case voice::DialerState::Engine::NotStarted: break;
  }
  return running + ", starting";
}

std::string BusiestLine(const HealthFacts& facts, Verdict& verdict) {
  if (facts.callMinutes.empty()) return "busiest minute ahead: none, no orders";
  std::tm local{};
  localtime_r(&facts.now, &local);
  const int nowMinute = local.tm_hour * 60 + local.tm_min;
  auto ahead = [&](int minute) { return (minute - nowMinute + 1439) % 1440 + 1; };  // this minute: 1440
  // The dialer's estimate; of minutes with as many calls, the soonest.
  std::vector<voice::MinuteLoad> loads = voice::BusiestMinutes(facts.settings, facts.callMinutes, 1440);
  voice::MinuteLoad best = loads.front();
  for (const voice::MinuteLoad& load : loads)
    if (load.calls == best.calls && ahead(load.minute) < ahead(best.minute)) best = load;
  const bool spooled = voice::PlacementOf(facts.settings.backend) == voice::Placement::Spooled;
  const int last = spooled ? best.lastStart : 0;  // other backends hand every call on at once
  char at[16], placed[16];
  std::snprintf(at, sizeof at, "%02d:%02d", best.minute / 60, best.minute % 60);
  const int placedAt = best.minute * 60 + last;
  std::snprintf(placed, sizeof placed, "%02d:%02d:%02d", placedAt / 3600 % 24, placedAt / 60 % 60, placedAt % 60);
  // This minute and those before it come again tomorrow.
  const char* day = best.minute <= nowMinute ? " tomorrow" : "";
  std::string line = std::string("busiest minute ahead: ") + at + day + ", " +
                     Count(static_cast<std::size_t>(best.calls), "call", "calls") + ", the last placed at about " +
                     placed;
  if (spooled && best.missed > 0)
    verdict.Raise(HealthStatus::Warning,
                  std::string("at ") + at + " " + Count(static_cast<std::size_t>(best.missed), "call", "calls") +
                      " of " + std::to_string(best.calls) + " would come past late_minutes (" +
                      std::to_string(facts.settings.lateMinutes) + ")");
  else if (spooled && last > voice::kLateWarningSeconds)
    verdict.Raise(HealthStatus::Warning, std::string("at ") + at + " the last of " + std::to_string(best.calls) +
                                             " calls would be placed " + Minutes(last) + " late");
  return line;
}

// The orders' days and languages, and whether their store can be used.
std::string DaysLine(const HealthFacts& facts, Verdict& verdict) {
  const std::string store = kOrderPlanFileName;
  if (facts.planMatch == PlanMatch::Damaged) {
    verdict.Raise(HealthStatus::Critical, store + " is damaged: every order rings daily (wkup-orders check)");
    return "days: " + store + " is damaged (" + EscapeText(facts.planDamage) + ")";
  }
  if (facts.planMatch == PlanMatch::ByContents)
    verdict.Raise(HealthStatus::Warning,
                  store + " was written for another " + kRecordFileName + " (wkup-orders check)");
  if (facts.unmatchedPlans > 0)
    verdict.Raise(HealthStatus::Warning, Count(facts.unmatchedPlans, "entry", "entries") + " of " + store +
                                             (facts.unmatchedPlans == 1 ? " names" : " name") +
                                             " no order (wkup-orders check)");
  return "days: " + Count(facts.datedOrders, "order dated", "orders dated") + ", " +
         Count(facts.languageOrders, "with a language", "with a language");
}

const char* StatusWord(HealthStatus status) {
  switch (status) {
    case HealthStatus::Ok: return "OK";
    case HealthStatus::Warning: return "WARNING";
    case HealthStatus::Critical: return "CRITICAL";
    case HealthStatus::Unknown: break;
  }
  return "UNKNOWN";
}

}  // namespace

HealthReport JudgeHealth(const HealthFacts& facts) {
  Verdict verdict;
  const CallsOfDay calls = ReadCallsOfDay(facts.callLog, LocalDate(facts.now));
  const DueCheck due = CheckDueCalls(facts, calls);
  // Found in this order, the cause before what follows from it: a full
  // disk before the schedule that cannot record its runs.
  std::string disk = DiskLine(facts, verdict);
  std::string schedule = ScheduleLine(facts, verdict, !due.missing.empty());
  std::string service = ServiceLine(facts, verdict);
  std::string settings = SettingsLine(facts, verdict);
  std::string dialer = DialerLine(facts, verdict);
  std::string dueLine = DueLine(facts, verdict, due, DiskFull(facts));
  std::string waiting = WaitingLine(facts, verdict);
  std::string today = TodayLine(facts, verdict, calls);
  std::string busiest = BusiestLine(facts, verdict);
  std::string days = DaysLine(facts, verdict);
  std::string summary;
  for (const std::string& problem : verdict.problems) summary += (summary.empty() ? "" : "; ") + problem;
  if (summary.empty()) {
    summary = facts.tick ? "schedule ran " + LocalTimeText(facts.tick->ended, "%H:%M") : "fine";
    summary += ", " + std::to_string(facts.jobs.size()) + " waiting";
  }
  std::size_t placed = 0, unanswered = 0;
  for (const auto& [name, call] : calls.ended) {
    placed += Placed(call.kind);
    unanswered += WokeNobody(call.kind);
  }
  HealthReport report;
  report.status = verdict.status;
  report.text = std::string("WKUP ") + StatusWord(verdict.status) + " - " + summary +
                " | waiting=" + std::to_string(facts.jobs.size()) + " done=" + std::to_string(placed) +
                " unanswered=" + std::to_string(unanswered) + " uncalled=" + std::to_string(due.missing.size()) +
                "\n";
  for (const std::string* line :
       {&schedule, &service, &settings, &dialer, &today, &dueLine, &waiting, &busiest, &days, &disk})
    report.text += *line + "\n";
  return report;
}

HealthReport UnknownHealth(const std::string& reason) {
  return {HealthStatus::Unknown, "WKUP UNKNOWN - " + EscapeText(reason) + "\n"};
}

namespace {

int Print(const HealthReport& report) {
  std::fwrite(report.text.data(), 1, report.text.size(), stdout);
  if (std::fflush(stdout) != 0) return static_cast<int>(HealthStatus::Unknown);
  return static_cast<int>(report.status);
}

}  // namespace

int StatusHere() {
  HealthReport report;
  try {
    report = JudgeHealth(GatherHealthFacts(std::time(nullptr)));
  } catch (const Failure& failure) {
    report = UnknownHealth(failure.what());
  }
  return Print(report);
}

int PrintUnknownHealth(const std::string& reason) { return Print(UnknownHealth(reason)); }

}  // namespace wkup::desk
