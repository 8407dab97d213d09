#include "voice/dialer_state.h"

#include <set>
#include <sstream>

#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/service_dir.h"
#include "base/small_file.h"

namespace wkup::voice {

namespace {

const char* EngineWord(DialerState::Engine engine) {
  switch (engine) {
    case DialerState::Engine::Ready: return "ready";
    case DialerState::Engine::Failed: return "failed";
    case DialerState::Engine::RegistrationLost: return "registration lost";
    case DialerState::Engine::NotStarted: break;
  }
  return "not-started";
}

}  // namespace

std::filesystem::path DialerStatePath(const std::filesystem::path& dataDir) {
  return ServiceDir(dataDir) / "dialer.state";
}

std::string ProcessStart(int pid) {
  std::string boot, stat;
  try {
    boot = ReadSmallFile("/proc/sys/kernel/random/boot_id", 64);
    stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096);
  } catch (const Failure&) {
    return "";
  }
  // After the command's name, which may hold blanks and ")": the state, then
  // fields 4 to 21; the 22nd is the start time.
  size_t at = stat.rfind(')');
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  if (boot.empty() || at == std::string::npos) return "";
  std::istringstream fields(stat.substr(at + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return boot + " " + field;
  return "";
}

std::string DialerStateText(const DialerState& state) {
  return "pid " + std::to_string(state.pid) + "\nengine " + EngineWord(state.engine) + "\nsince " +
         std::to_string(state.since) + "\nbackend " + EscapeText(state.backend) + "\nreason " +
         EscapeText(state.reason) + "\ndropped_rtp " + std::to_string(state.droppedPackets) + "\n" +
         (state.process.empty() ? "" : "process " + EscapeText(state.process) + "\n");
}

std::optional<DialerState> ParseDialerState(const std::string& text) {
  DialerState state;
  std::istringstream lines(text);
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    seen.insert(key);
    try {
      if (key == "pid") state.pid = std::stoi(value);
      if (key == "since") state.since = static_cast<std::time_t>(std::stoll(value));
      if (key == "dropped_rtp") state.droppedPackets = std::stoull(value);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (key == "engine") {
      if (value == "ready")
        state.engine = DialerState::Engine::Ready;
      else if (value == "failed")
        state.engine = DialerState::Engine::Failed;
      else if (value == "registration lost")
        state.engine = DialerState::Engine::RegistrationLost;
      else if (value != "not-started")
        return std::nullopt;
    }
    if (key == "backend") state.backend = value;
    if (key == "reason") state.reason = value;
    if (key == "process") state.process = value;
  }
  for (const char* key : {"pid", "engine", "since", "backend", "reason"})
    if (seen.count(key) == 0) return std::nullopt;
  return state;
}

void PublishDialerState(const std::filesystem::path& dataDir, const DialerState& state) {
  try {
    MakeServiceDir(dataDir);
    WriteServiceFile(DialerStatePath(dataDir), DialerStateText(state));
  } catch (const Failure& failure) {
    static std::set<std::string> reported;
    if (reported.insert(failure.what()).second) Report(Priority::Warning, "zfax", EscapeText(failure.what()));
  }
}

std::optional<DialerState> ReadDialerState(const std::filesystem::path& dataDir) {
  try {
    std::optional<std::string> text = ReadServiceFile(DialerStatePath(dataDir), 4096);
    return text ? ParseDialerState(*text) : std::nullopt;
  } catch (const Failure&) {
    return std::nullopt;
  }
}

}  // namespace wkup::voice
