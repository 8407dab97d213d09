#include "schedule/tick.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/config_file.h"
#include "base/failure.h"
#include "base/file_lock.h"
#include "base/journal.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "base/subprocess.h"
#include "records/live_orders.h"
#include "records/tick_run.h"
#include "schedule/old_state.h"
#include "voice/settings.h"

namespace wkup::schedule {

namespace fs = std::filesystem;

namespace {

bool StopRequested() { return StopSignal() != 0; }

// The data directory, which the tick makes its current directory first.
fs::path Here() { return fs::current_path(); }

std::string LocalTime(Minute minute, const char* format) {
  return LocalTimeText(static_cast<std::time_t>(minute * 60), format);
}

// late_minutes of the voice program's settings, in the directory that
// config.dat names. The whole file is read on purpose: settings that the
// voice programs would refuse stop the tick with its minutes still due,
// instead of call runs whose every call fails (see wkup-tick(1)).
int LateMinutes() { return voice::LoadSettings(ReadProgramDir()).lateMinutes; }

// In the service's folder, made when missing: a lock only the service user
// can open, so that nobody else can hold the schedule up.
int OpenLock() {
  MakeServiceDir(Here());
  const fs::path lock = TickLockPath(Here());
  int fd = OpenServiceLock(lock);
  LockWait wait;
  wait.stop = StopRequested;
  if (!LockFile(fd, LockKind::Exclusive, lock.string(), wait))
    Fail(FailureKind::Io, "cannot lock " + lock.string() + ": stopped by a signal");
  return fd;
}

// A failure is an error in the journal; a minute not called as it should
// be, a warning.
void Report(const std::string& line, Priority priority = Priority::Error) {
  wkup::Report(priority, "wkup-tick", line);
}

void Say(const std::string& line) {
  std::printf("wkup-tick: %s\n", line.c_str());
  std::fflush(stdout);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string Minutes(Minute count) { return std::to_string(count) + (count == 1 ? " minute" : " minutes"); }

std::optional<Minute> LastDone() {
  try {
    return ReadState(TickStatePath(Here()));
  } catch (const Failure& failure) {
    Report(std::string(failure.what()) + "; calling from this minute on", Priority::Warning);
    return std::nullopt;
  }
}

void ReportMissed(const TickPlan& plan, int lateMinutes) {
  std::string range = MinuteText(plan.missedFirst);
  if (plan.missedLast != plan.missedFirst) range += " to " + MinuteText(plan.missedLast);
  Report("missed " + range + " (" + Minutes(plan.missedLast - plan.missedFirst + 1) + "): more than " +
             Minutes(lateMinutes) + " ago, not called",
         Priority::Warning);
}

// wkup WKUPhhmm CALL in the data directory, its output the tick's own; the
// wait status.
int CallRun(const std::string& program, const std::string& key) {
  SubprocessOptions options;
  options.output = SubprocessOptions::Output::Inherit;
  options.searchPath = false;
  Subprocess run({program, key, "CALL"}, options);
  return run.Wait();
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
Minute DaysFromCivil(Minute year, unsigned month, unsigned day) {
  year -= month <= 2;
  const Minute era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<Minute>(dayOfEra) - 719468;
}

// The minute's local date and time as minutes since 1970-01-01 00:00 of the
// local calendar: a clock change moves it by the change.
Minute WallMinute(Minute minute) {
  std::time_t when = static_cast<std::time_t>(minute * 60);
  std::tm local{};
  localtime_r(&when, &local);
  return DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday)) *
             1440 +
         local.tm_hour * 60 + local.tm_min;
}

// The most bytes a state file may hold.
constexpr std::size_t kStateBound = 4096;

// How far back a clock change is looked for.
constexpr Minute kClockChangeWindow = 24 * 60;

}  // namespace

TickPlan PlanTick(std::optional<Minute> lastDone, Minute now, int lateMinutes) {
  TickPlan plan;
  if (lastDone && (*lastDone > now + kStateReach || *lastDone + 1 < now - kStateReach)) {
    plan.stateDamaged = true;
    lastDone.reset();
  }
  Minute first = lastDone ? *lastDone + 1 : now;
  if (first > now + 1) plan.clockBehind = true;
  Minute oldest = now - std::max(lateMinutes, 0);
  if (first < oldest) {
    plan.missedFirst = first;
    plan.missedLast = oldest - 1;
    first = oldest;
  }
  plan.first = first;
  plan.last = now;
  return plan;
}

Minute MinuteOf(std::time_t when) {
  Minute seconds = static_cast<Minute>(when);
  return seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
}

std::string CallKey(Minute minute) {
  std::time_t when = static_cast<std::time_t>(minute * 60);
  std::tm local{};
  localtime_r(&when, &local);
  return MessageName::At({local.tm_hour, local.tm_min}).Key();
}

std::vector<std::string> CallKeysAt(Minute minute) {
  Minute reached = WallMinute(minute - 1);
  for (Minute back = 2; back <= kClockChangeWindow; ++back) reached = std::max(reached, WallMinute(minute - back));
  const Minute wall = WallMinute(minute);
  std::vector<std::string> keys;
  for (Minute at = std::max(reached + 1, wall - kClockChangeWindow + 1); at <= wall; ++at) {
    const Minute ofDay = ((at % 1440) + 1440) % 1440;
    keys.push_back(MessageName::At({static_cast<int>(ofDay / 60), static_cast<int>(ofDay % 60)}).Key());
  }
  return keys;
}

std::string MinuteText(Minute minute) { return LocalTime(minute, "%Y-%m-%d %H:%M"); }

std::optional<Minute> ReadState(const fs::path& file) {
  std::optional<std::string> read = ReadServiceFile(file, kStateBound);
  if (!read) return std::nullopt;
  return ParseState(*read, file);
}

Minute ParseState(const std::string& text, const fs::path& file) {
  std::string line = text.substr(0, text.find('\n'));
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(line.c_str(), &end, 10);
  if (end == line.c_str() || (*end != ' ' && *end != '\0') || errno != 0 || seconds % 60 != 0)
    Fail(FailureKind::ReadFailure, file.string() + " is damaged");
  return MinuteOf(static_cast<std::time_t>(seconds));
}

void WriteState(const fs::path& file, Minute minute) {
  // Only the tick's user writes it: an operator who could set it back would
  // have minutes called again (see wkup-tick(1)).
  WriteServiceFile(file, std::to_string(minute * 60) + " " + MinuteText(minute) + "\n");
}

namespace {

// The dated orders whose last call can no longer come marked deleted, so
// that the purge removes them (records/live_orders.h); a failure is said and
// the tick goes on.
void EndPassedOrders(std::time_t now) {
  try {
    if (int ended = EndExpiredOrders(now))
      Say(std::to_string(ended) + (ended == 1 ? " dated order past its last day" : " dated orders past their last day") +
          " marked deleted");
  } catch (const Failure& failure) {
    Report(std::string("cannot mark the dated orders past their last day deleted: ") + failure.what(),
           Priority::Warning);
  }
}

// In the data directory: calls the due minutes; the exit status, and in
// failure the last call run's failure.
int CallDueMinutes(const TickOptions& options, const std::string& program, std::string& failure) {
  if (access(program.c_str(), X_OK) != 0) FailErrno("cannot start " + program, MissingFile::IsFileNotFound);
  int lock = OpenLock();  // held until the process ends
  (void)lock;
  Adoption adopted = AdoptOldState(Here());
  for (const std::string& note : adopted.notes) Say(note);
  for (const std::string& warning : adopted.warnings) Report(warning, Priority::Warning);
  int lateMinutes = LateMinutes();
  int status = 0;
  bool clockReported = false;
  while (!StopRequested()) {
    std::time_t now = options.fixedNow ? *options.fixedNow : std::time(nullptr);
    std::optional<Minute> lastDone = LastDone();
    TickPlan plan = PlanTick(lastDone, MinuteOf(now), lateMinutes);
    if (plan.stateDamaged)
      Report(TickStatePath(Here()).string() + " is damaged: its last minute called, " + MinuteText(*lastDone) +
             ", is more than a day away from the clock; calling from this minute on");
    if (plan.clockBehind && !clockReported) {
      Report("the clock is behind the last minute called, " + MinuteText(plan.first - 1) +
                 "; the minutes up to it are not called again",
             Priority::Warning);
      clockReported = true;
    }
    if (plan.missedLast >= plan.missedFirst) {
      ReportMissed(plan, lateMinutes);
      WriteState(TickStatePath(Here()), plan.missedLast);
    }
    if (plan.last < plan.first) break;
    for (Minute minute = plan.first; minute <= plan.last && !StopRequested(); ++minute) {
      Minute behind = MinuteOf(options.fixedNow ? *options.fixedNow : std::time(nullptr)) - minute;
      if (behind > 0) Say("calling " + MinuteText(minute) + " late, " + Minutes(behind) + " after its time");
      std::vector<std::string> keys = CallKeysAt(minute);
      if (keys.size() != 1 || keys.front() != CallKey(minute))
        Say("the clock changed: at " + MinuteText(minute) + " calling " +
            (keys.empty() ? std::string("nothing, its time of day was called before") : Joined(keys)));
      for (const std::string& key : keys) {
        int ended = CallRun(program, key);
        if (!Succeeded(ended)) {
          failure = "the call run " + key + " at " + MinuteText(minute) + " failed: wkup " + DescribeStatus(ended);
          Report(failure);
          status = kExitCallsFailed;
        }
      }
      WriteState(TickStatePath(Here()), minute);
    }
  }
  EndPassedOrders(options.fixedNow ? *options.fixedNow : std::time(nullptr));
  return status;
}

// tick.last: how this run ended, for the health check.
void RecordRun(int status, const std::string& reason) {
  TickRun run;
  run.ended = std::time(nullptr);
  run.status = status;
  run.reason = reason;
  try {
    if (std::optional<Minute> done = ReadState(TickStatePath(Here())))
      run.done = static_cast<std::time_t>(*done * 60);
  } catch (const Failure&) {
  }
  try {
    WriteTickRun(TickRunPath(Here()), run);
  } catch (const Failure& failure) {
    Report(failure.what());
  }
}

}  // namespace

int RunTick(const TickOptions& options) {
  CatchStopSignals();  // a stop ends the tick after the call run in progress, whose minute is recorded
  const std::string program = fs::absolute(options.program).string();  // named from where the tick starts
  if (chdir(options.dir.c_str()) != 0)
    FailErrno("cannot enter " + options.dir.string(), MissingFile::IsFileNotFound);
  std::string failure;
  try {
    int status = CallDueMinutes(options, program, failure);
    RecordRun(status, failure);
    return status;
  } catch (const Failure& failed) {
    RecordRun(1, failed.what());
    throw;
  }
}

}  // namespace wkup::schedule
