// What the dialer says of itself, DIR/service/dialer.state: which process
// it is, whether its call engine started (for SIP: registered), whether
// calls can leave through it now, and since when, for the health check and
// for those who cannot open its lock (RunningDialer). The running dialer
// replaces the file whole at each change (base/service_dir.h's writer);
// one that is not the service user's is never read.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace wkup::voice {

struct DialerState {
  // RegistrationLost: started, but no call can leave now (the engine's
  // NotReady, for SIP the registration lost).
  enum class Engine { NotStarted, Ready, Failed, RegistrationLost };
  int pid = 0;
  Engine engine = Engine::NotStarted;
  std::time_t since = 0;  // when the engine came to this state
  std::string backend;    // "sip", "log"
  std::string reason;     // Failed: why the engine could not start; RegistrationLost: why no call leaves
  uint64_t droppedPackets = 0;  // RTP packets the engine dropped as not from a call's far end
  std::string process{};        // ProcessStart(pid) when it was written; "" when not known
};

// When process pid started: the boot's id and the clock ticks since that
// boot ("BOOTID TICKS"), which no later process of the same pid shares;
// "" when there is no such process (or it cannot be told).
std::string ProcessStart(int pid);

std::filesystem::path DialerStatePath(const std::filesystem::path& dataDir);

std::string DialerStateText(const DialerState& state);
// Nothing for text that is not a whole state.
std::optional<DialerState> ParseDialerState(const std::string& text);

// Replaces service/dialer.state; a failure is reported on standard error,
// once for each reason, and changes nothing else.
void PublishDialerState(const std::filesystem::path& dataDir, const DialerState& state);
// Nothing when the file is missing or damaged.
std::optional<DialerState> ReadDialerState(const std::filesystem::path& dataDir);

}  // namespace wkup::voice
