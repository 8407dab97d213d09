// The schedule's record of its last run, tick.last in the data directory:
// wkup-tick writes it at the end of every run, the health check reads it.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

constexpr const char* kTickRunFileName = "tick.last";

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

// Replaces file with the record.
void WriteTickRun(const std::filesystem::path& file, const TickRun& run);
// Nothing when the file is missing; fails when it cannot be read or is
// damaged.
std::optional<TickRun> ReadTickRun(const std::filesystem::path& file);

}  // namespace wkup
