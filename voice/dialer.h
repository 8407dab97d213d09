// The dialer: the one process a data directory that places the calls of
// its spool, up to `channels` at once, through a call engine.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "voice/call_engine.h"
#include "voice/call_log.h"
#include "voice/settings.h"

namespace wkup::voice {

struct DialerOptions {
  std::filesystem::path dataDir;      // absolute
  std::filesystem::path settingsDir;  // where zfax.conf is
  bool untilIdle = false;             // end once the spool has been empty for idleTime
  bool waitForLock = false;           // wait while another dialer runs, instead of ending
  std::chrono::milliseconds idleTime = std::chrono::seconds(60);
  // A call engine that could not start (no network, registrar away) is
  // started again this much later; its calls wait up to late_minutes.
  std::chrono::milliseconds startRetry = std::chrono::seconds(30);
  EngineFactory engine = MakeCallEngine;
  // For StartDialer: the dialer's program, which runs the dialer (exec'd as `zfax
  // dialer --until-idle --settings SETTINGSDIR DATADIR`) with the backend's engine; empty: the
  // dialer runs in the started process with engine.
  std::filesystem::path program{};
  // The longest wait between two looks at the spool; a job that comes wakes
  // the dialer at once (inotify), so this is only a safety net.
  std::chrono::milliseconds longestWait = std::chrono::seconds(5);
  // How often the spool is read without such a watch (no inotify).
  std::chrono::milliseconds unwatchedLook = std::chrono::milliseconds(500);
  // The length of a minute of snooze_minutes (tests shorten it).
  std::chrono::seconds snoozeMinute = std::chrono::minutes(1);
  // From the end of a round of desk calls (escalate) to the next.
  std::chrono::seconds deskRoundPause = std::chrono::minutes(1);
};

// Runs the dialer in this process until a stop signal, or, untilIdle, an
// empty spool. Returns at once when another dialer holds the spool (unless
// waitForLock). Fails only when it cannot start.
void RunDialer(const DialerOptions& options);

// Raises this process's soft limit of open files to its hard limit: a
// flood of callers then meets the refusals and the channel limits, not the
// descriptors' end.
void RaiseOpenFileLimit();

// Starts a dialer (untilIdle) in a new session of its own unless one is
// running, or this user is not the service user (the owner of the data
// directory's service folder), whose dialer it would be: double fork,
// standard streams on /dev/null, no other descriptor left open. Returns at
// once.
void StartDialer(const DialerOptions& options);
// Whether StartDialer would start one: no dialer runs, and this user is the
// service user (or there is none yet).
bool DialerWanted(const std::filesystem::path& dataDir);

// The pid of the dialer that holds the spool of dataDir, or 0.
int RunningDialer(const std::filesystem::path& dataDir);

// Whether the system starts the dialer when a job arrives, so that a call
// handed over starts none: the package installs the marker file
// kDialerUnitMarker beside the voice program, and systemd runs (its
// runtime directory systemdDir is there).
constexpr const char* kDialerUnitMarker = "dialer-unit";
// Whether the program in programDir was installed by the package: the
// marker is beside it.
bool InstalledByPackage(const std::filesystem::path& programDir);
bool SystemStartsDialer(const std::filesystem::path& programDir,
                        const std::filesystem::path& systemdDir = "/run/systemd/system");

}  // namespace wkup::voice
