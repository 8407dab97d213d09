#include "voice/dialer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "base/process_title.h"
#include "base/service_dir.h"
#include "base/stop_signals.h"
#include "base/subprocess.h"

namespace wkup::voice {

namespace fs = std::filesystem;

bool DialerWanted(const fs::path& dataDir) {
  // The dialer is the service user's (its folder, its lock): anyone else's
  // would refuse to start. The jobs wait for the service's own.
  if (std::optional<uid_t> service = ServiceUser(dataDir); service && *service != geteuid()) return false;
  return RunningDialer(dataDir) == 0;
}

void StartDialer(const DialerOptions& options) {
  if (!DialerWanted(options.dataDir)) return;
  if (!options.program.empty()) {
    StartDetached(options.program.string(), {"zfax", "dialer", "--until-idle", "--settings",
                                             options.settingsDir.string(), options.dataDir.string()});
    return;
  }
  StartDetached([&options] {
    SetProcessTitle("zfax dialer " + options.dataDir.string());
    CatchStopSignals();
    DialerOptions detached = options;
    detached.untilIdle = true;
    RunDialer(detached);
    return 0;
  });
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

bool InstalledByPackage(const fs::path& programDir) {
  std::error_code error;
  return fs::is_regular_file(programDir / kDialerUnitMarker, error);
}

bool SystemStartsDialer(const fs::path& programDir, const fs::path& systemdDir) {
  std::error_code error;
  return InstalledByPackage(programDir) && fs::is_directory(systemdDir, error);
}

}  // namespace wkup::voice
