#include "desk/health.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include "base/call_line.h"
#include "base/config_file.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "desk/call_history.h"
#include "desk/orders.h"
#include "voice/backend.h"
#include "voice/capacity.h"
#include "voice/dialer.h"
#include "voice/due_calls.h"

namespace wkup::desk {

namespace fs = std::filesystem;

namespace {

std::string Count(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Minutes(std::time_t seconds) {
  std::time_t minutes = seconds / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The user's name and groups.
struct User {
  uid_t uid = 0;
  std::string name;
  std::vector<gid_t> groups;
};

User UserOf(uid_t uid) {
  User user{uid, std::to_string(uid), {}};
  if (struct passwd* entry = getpwuid(uid)) {
    user.name = entry->pw_name;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    user.groups = groups;
  }
  return user;
}

void GatherSettings(HealthFacts& facts, uid_t serviceUid) {
  fs::path dir;
  try {
    dir = ReadProgramDir();
  } catch (const Failure& failure) {
    facts.settingsProblem = failure.what();
    return;
  }
  facts.settingsFile = fs::absolute(fs::path(dir) / "zfax.conf").lexically_normal();
  User service = UserOf(serviceUid);
  facts.serviceUser = service.name;
  std::error_code missing;
  if (!fs::exists(facts.settingsFile, missing)) {
    facts.settings = voice::DefaultSettings(dir);
    return;
  }
  if (!UserCanRead(facts.settingsFile, service.uid, service.groups)) {
    facts.settingsProblem = "user " + service.name + " cannot read " + facts.settingsFile.string();
    return;
  }
  try {
    facts.settings = voice::LoadSettings(dir);
  } catch (const Failure& failure) {
    // What this user may not read, the service may: only a failure to parse counts.
    if (access(facts.settingsFile.c_str(), R_OK) == 0) facts.settingsProblem = failure.what();
  }
}

std::string ReadIfThere(const fs::path& file) {
  try {
    return ReadSmallFile(file, kLogFileBound);
  } catch (const Failure&) {
    return "";
  }
}

// The final outcome's first words: "answered", "not answered", "missed", ...
std::string OutcomeKind(const std::string& event) {
  std::size_t end = std::min(event.find(" ("), event.find(" after "));
  return event.substr(0, end);
}

struct Today {
  std::map<std::string, int> outcomes;
  int recentFailures = 0;
};

Today TodaysCalls(std::string_view log, std::time_t now) {
  Today today;
  const std::string day = LocalTimeText(now, "%Y-%m-%d");
  const std::string recent = LocalTimeText(now - kRecentFailureSeconds, "%Y-%m-%d %H:%M:%S");
  constexpr std::string_view kAsterisk = "handed to Asterisk";
  while (!log.empty()) {
    std::size_t end = std::min(log.find('\n'), log.size());
    std::optional<CallLine> line = ParseCallLine(log.substr(0, end));
    log.remove_prefix(std::min(end + 1, log.size()));
    if (!line || line->at.substr(0, day.size()) != day) continue;
    std::string kind;
    if (std::optional<std::string_view> final = line->FinalEvent()) {
      kind = OutcomeKind(std::string(*final));
    } else if (line->event.empty()) {
      kind = "logged";  // the log backend's one line a call
    } else if (line->event.substr(0, kAsterisk.size()) == kAsterisk) {
      kind = kAsterisk;
    } else {
      continue;
    }
    ++today.outcomes[kind];
    if ((kind == "missed" || kind == "failed") && line->at >= recent) ++today.recentFailures;
  }
  return today;
}

// The job's time: its next attempt, or for the first, its wake-up time.
std::time_t DueAt(const voice::CallJob& job) { return job.started == 0 ? job.due.value_or(job.handed) : job.next; }

struct Verdict {
  HealthStatus status = HealthStatus::Ok;
  std::vector<std::string> problems;
  void Raise(HealthStatus to, const std::string& problem) {
    if (static_cast<int>(to) > static_cast<int>(status)) status = to;
    problems.push_back(problem);
  }
};

std::string ScheduleLine(const HealthFacts& facts, Verdict& verdict) {
  if (!facts.tickProblem.empty()) {
    verdict.Raise(HealthStatus::Critical, facts.tickProblem);
    return "schedule: " + facts.tickProblem;
  }
  if (!facts.tick) {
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
  std::time_t age = facts.now - tick.ended;
  if (age > kTickStaleSeconds)
    verdict.Raise(HealthStatus::Critical, "the schedule last ran " + Minutes(age) + " ago");
  if (tick.status == 1)
    verdict.Raise(HealthStatus::Critical, "the schedule failed: " + EscapeText(tick.reason));
  else if (tick.status != 0)
    verdict.Raise(HealthStatus::Warning, EscapeText(tick.reason));
  return line;
}

std::string SettingsLine(const HealthFacts& facts, Verdict& verdict) {
  std::string file = facts.settingsFile.empty() ? "zfax.conf" : facts.settingsFile.string();
  if (!facts.settingsProblem.empty()) {
    verdict.Raise(HealthStatus::Critical, EscapeText(facts.settingsProblem));
    return "settings: " + EscapeText(facts.settingsProblem);
  }
  return "settings: " + EscapeText(file) + ", backend " + voice::BackendName(facts.settings.backend) +
         (facts.serviceUser.empty() ? "" : ", readable by user " + facts.serviceUser);
}

std::string DialerLine(const HealthFacts& facts, Verdict& verdict) {
  if (voice::PlacementOf(facts.settings.backend) != voice::Placement::Spooled)
    return std::string("dialer: not used by backend ") + voice::BackendName(facts.settings.backend);
  std::size_t overdue =
      static_cast<std::size_t>(std::count_if(facts.jobs.begin(), facts.jobs.end(), [&](auto& job) {
        return DueAt(job) <= facts.now - kDialerLateSeconds;
      }));
  if (facts.dialerPid == 0) {
    if (overdue > 0) {
      verdict.Raise(HealthStatus::Critical,
                    Count(overdue, "call waits", "calls wait") + " past its time and no dialer runs");
      return "dialer: not running, " + Count(overdue, "call", "calls") + " overdue";
    }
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

std::string TodayLine(const HealthFacts& facts, Verdict& verdict, const Today& today) {
  std::string line = "today:";
  if (today.outcomes.empty()) line += " no calls";
  bool first = true;
  for (const auto& [kind, count] : today.outcomes) {
    line += std::string(first ? " " : ", ") + std::to_string(count) + " " + EscapeText(kind);
    first = false;
  }
  if (today.recentFailures > 0)
    verdict.Raise(HealthStatus::Warning, Count(static_cast<std::size_t>(today.recentFailures), "call", "calls") +
                                             " missed or failed in the last hour");
  (void)facts;
  return line;
}

std::string WaitingLine(const HealthFacts& facts) {
  std::string line = "waiting: " + std::to_string(facts.jobs.size());
  if (facts.badJobs > 0) line += " (and " + Count(facts.badJobs, "unreadable job", "unreadable jobs") + ")";
  return line;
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
    verdict.Raise(HealthStatus::Warning, store + " was written for another " + kRecordFileName +
                                             " (wkup-orders check)");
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

bool UserCanRead(const fs::path& path, uid_t uid, const std::vector<gid_t>& groups) {
  auto allows = [&](const fs::path& at, mode_t ownerBit, mode_t groupBit, mode_t otherBit) {
    struct stat st {};
    if (stat(at.c_str(), &st) != 0) return false;
    if (uid == 0) return true;
    if (st.st_uid == uid) return (st.st_mode & ownerBit) != 0;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode & groupBit) != 0;
    return (st.st_mode & otherBit) != 0;
  };
  fs::path full = fs::absolute(path).lexically_normal();
  for (fs::path dir = full.parent_path();; dir = dir.parent_path()) {
    if (!allows(dir, S_IXUSR, S_IXGRP, S_IXOTH)) return false;
    if (dir == dir.root_path() || dir.empty()) break;
  }
  return allows(full, S_IRUSR, S_IRGRP, S_IROTH);
}

HealthFacts GatherHealthFacts(std::time_t now) {
  HealthFacts facts;
  facts.now = now;
  const fs::path dir = fs::current_path();
  // The service user owns the service's folder; without one, this user runs it.
  const uid_t serviceUid = ServiceUser(dir).value_or(getuid());
  try {
    facts.tick = ReadTickRun(TickRunPath(dir));
    CheckServiceFile(TickStatePath(dir));
  } catch (const Failure& failure) {
    facts.tickProblem = failure.what();
  }
  GatherSettings(facts, serviceUid);
  facts.dialerPid = voice::RunningDialer(dir);
  facts.dialer = voice::ReadDialerState(dir);
  voice::SpoolContents spool = voice::ReadJobs(dir);
  facts.jobs = spool.jobs;
  facts.badJobs = spool.bad.size();
  facts.callLog = ReadIfThere(kRotatedCallLogName) + ReadIfThere(kCallLogName);
  OrderPlans plans;
  facts.callMinutes = voice::DueCallMinutes(ReadLiveOrders(&plans));
  facts.planMatch = plans.match;
  facts.planDamage = plans.damage;
  facts.unmatchedPlans = plans.unmatched.size();
  for (const auto& [number, plan] : plans.byRecord) {
    facts.datedOrders += plan.days != OrderDays::Daily;
    facts.languageOrders += !plan.language.empty();
  }
  return facts;
}

HealthReport JudgeHealth(const HealthFacts& facts) {
  Verdict verdict;
  Today today = TodaysCalls(facts.callLog, facts.now);
  std::vector<std::string> lines = {ScheduleLine(facts, verdict), SettingsLine(facts, verdict),
                                    DialerLine(facts, verdict),   TodayLine(facts, verdict, today),
                                    WaitingLine(facts),           BusiestLine(facts, verdict),
                                    DaysLine(facts, verdict)};
  std::string summary;
  for (const std::string& problem : verdict.problems) summary += (summary.empty() ? "" : "; ") + problem;
  if (summary.empty()) {
    summary = facts.tick ? "schedule ran " + LocalTimeText(facts.tick->ended, "%H:%M") : "fine";
    summary += ", " + std::to_string(facts.jobs.size()) + " waiting";
  }
  int answered = 0, failed = 0;
  for (const auto& [kind, count] : today.outcomes) {
    if (kind == "answered" || kind == "acknowledged" || kind == "logged" || kind == "handed to Asterisk")
      answered += count;
    if (kind == "missed" || kind == "failed" || kind == "not answered" || kind == "not acknowledged")
      failed += count;
  }
  HealthReport report;
  report.status = verdict.status;
  report.text = std::string("WKUP ") + StatusWord(verdict.status) + " - " + summary +
                " | waiting=" + std::to_string(facts.jobs.size()) + " done=" + std::to_string(answered) +
                " unanswered=" + std::to_string(failed) + "\n";
  for (const std::string& line : lines) report.text += line + "\n";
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
