// The schedule's record of its last run, tick.last in the service's folder
// of the data directory (base/service_dir.h): wkup-tick writes it at the
// end of every run, the health check reads it.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

// The schedule's files in the service's folder of a data directory: the
// last minute completed (read and written by schedule/tick.h), the tick's
// lock, and the record of its last run. Releases before the folder kept
// them in the data directory itself (see schedule/old_state.h).
constexpr const char* kStateFileName = "tick.state";
constexpr const char* kLockFileName = "tick.lock";
constexpr const char* kTickRunFileName = "tick.last";

// dataDir/service/tick.state, dataDir/service/tick.lock and
// dataDir/service/tick.last.
std::filesystem::path TickStatePath(const std::filesystem::path& dataDir);
std::filesystem::path TickLockPath(const std::filesystem::path& dataDir);
std::filesystem::path TickRunPath(const std::filesystem::path& dataDir);

struct TickRun {
  std::time_t ended = 0;            // when the run ended
  int status = 0;                   // its exit status: 0, 1 failed, 2 a call run failed
  std::optional<std::time_t> done;  // the start of the last minute completed, if any
  std::string reason;               // why it failed, one line; empty for status 0
};

// "ended SECONDS\nstatus N\ndone SECONDS\nreason TEXT\n"; the reason's
// control bytes become blanks.
std::string TickRunText(const TickRun& run);
// Nothing for text that is not a whole record.
std::optional<TickRun> ParseTickRun(std::string_view text);

// Replaces file, in a folder of the service's, with the record (as the
// service user).
void WriteTickRun(const std::filesystem::path& file, const TickRun& run);
// Nothing when the file is missing; fails when it cannot be read, is
// damaged, or was not written by the service user.
std::optional<TickRun> ReadTickRun(const std::filesystem::path& file);

}  // namespace wkup
