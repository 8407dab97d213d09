#include "records/tick_run.h"

#include <cerrno>
#include <cstdlib>

#include "base/failure.h"
#include "base/service_dir.h"

namespace wkup {

namespace {

constexpr std::size_t kMostBytes = 4096;

std::optional<long long> Number(std::string_view text) {
  std::string digits(text);
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0' || errno != 0) return std::nullopt;
  return value;
}

}  // namespace

std::string TickRunText(const TickRun& run) {
  std::string reason = run.reason;
  for (char& c : reason)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  std::string text = "ended " + std::to_string(run.ended) + "\nstatus " + std::to_string(run.status) + "\n";
  if (run.done) text += "done " + std::to_string(*run.done) + "\n";
  return text + "reason " + reason + "\n";
}

std::optional<TickRun> ParseTickRun(std::string_view text) {
  TickRun run;
  bool ended = false, status = false, reason = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // torn
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "reason") {
      run.reason = std::string(value);
      reason = true;
      continue;
    }
    std::optional<long long> number = Number(value);
    if (!number) return std::nullopt;
    if (key == "ended") {
      run.ended = static_cast<std::time_t>(*number);
      ended = true;
    } else if (key == "status") {
      run.status = static_cast<int>(*number);
      status = true;
    } else if (key == "done") {
      run.done = static_cast<std::time_t>(*number);
    }
  }
  if (!ended || !status || !reason) return std::nullopt;
  return run;
}

std::filesystem::path TickStatePath(const std::filesystem::path& dataDir) {
  return ServiceDir(dataDir) / kStateFileName;
}

std::filesystem::path TickLockPath(const std::filesystem::path& dataDir) {
  return ServiceDir(dataDir) / kLockFileName;
}

std::filesystem::path TickRunPath(const std::filesystem::path& dataDir) {
  return ServiceDir(dataDir) / kTickRunFileName;
}

void WriteTickRun(const std::filesystem::path& file, const TickRun& run) {
  WriteServiceFile(file, TickRunText(run));
}

std::optional<TickRun> ReadTickRun(const std::filesystem::path& file) {
  std::optional<std::string> read = ReadServiceFile(file, kMostBytes);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  std::optional<TickRun> run = ParseTickRun(text);
  if (!run) Fail(FailureKind::ReadFailure, file.string() + " is damaged");
  return run;
}

}  // namespace wkup
