// The schedule's minute tick: every minute since the last one completed is
// called once, in order, late when it must be, never when it is too old.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/tick_run.h"

namespace wkup::schedule {

// Minutes since the epoch.
using Minute = int64_t;

struct TickPlan {
  Minute first = 0;  // the minutes to call: first to last, none when last < first
  Minute last = -1;
  Minute missedFirst = 0;  // the minutes too far back to call
  Minute missedLast = -1;
  bool clockBehind = false;   // now lies before the last minute completed
  bool stateDamaged = false;  // lastDone, or the minute after it, more than a day away from now
};

// How far the last minute completed may lie from the clock, either way,
// before the state is taken for damaged.
constexpr int64_t kStateReach = 24 * 60;

// lastDone: the last minute completed, if any; without one only now is due.
// A lastDone more than kStateReach ahead of now, or whose next minute is
// more than kStateReach back, is damaged: only now is due. One within it ahead of now (the clock was set back)
// holds back the minutes up to it, which were called already.
TickPlan PlanTick(std::optional<Minute> lastDone, Minute now, int lateMinutes);

Minute MinuteOf(std::time_t when);
// The minute's local time as the call run's key, "WKUP0700".
std::string CallKey(Minute minute);
// The call run keys that the minute reaches first: its own; after a clock
// change forward, also those of the times of day it skipped; none while a
// change back repeats times of day already reached.
std::vector<std::string> CallKeysAt(Minute minute);
// The minute's local time as "2026-12-21 07:00".
std::string MinuteText(Minute minute);

// The state file: "SECONDS DATE TIME\n", the start of the last minute
// completed in seconds since the epoch, then the same for people. A missing
// file is no minute; an unreadable or damaged one fails, and so does one
// the service user did not write (refused as base/service_dir.h says).
std::optional<Minute> ReadState(const std::filesystem::path& file);
// The minute of a state file's text; fails naming file when it is damaged.
Minute ParseState(const std::string& text, const std::filesystem::path& file);
// Replaces the file, in a folder of the service's, as the service user.
void WriteState(const std::filesystem::path& file, Minute minute);

struct TickOptions {
  std::filesystem::path dir;            // the data directory
  std::string program;                  // the wkup program to start
  std::optional<std::time_t> fixedNow;  // a fixed clock instead of the system's
};

// Takes the lock and calls the due minutes until none is left; the exit
// status: 0, 1 for a failure before any call, 2 when a call run failed.
int RunTick(const TickOptions& options);

}  // namespace wkup::schedule
