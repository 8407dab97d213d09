// The schedule's files where releases before the service's folder kept
// them: tick.state, tick.last and tick.lock in the data directory itself,
// where every operator of the group could make, rewrite or hold them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace wkup::schedule {

// How long a tick that adopts an old tick.state waits for an older tick
// still holding the old tick.lock.
constexpr std::chrono::seconds kOldLockPatience{120};

struct Adoption {
  std::vector<std::string> notes;     // what was taken over (standard output)
  std::vector<std::string> warnings;  // what was ignored and why (the journal's warnings)
};

// In the data directory dataDir, under the tick's lock,
// while service/tick.state is missing: tick.state there is read once when
// this user (the service user) wrote it and nobody else may write it, after
// the old tick.lock (when it is this user's) is free or kOldLockPatience
// has passed; its minute becomes service/tick.state's. One of anyone else
// is never trusted, only named. This user's old files are removed
// afterwards; others' are left to root.
Adoption AdoptOldState(const std::filesystem::path& dataDir,
                       std::chrono::milliseconds patience = kOldLockPatience);

}  // namespace wkup::schedule
