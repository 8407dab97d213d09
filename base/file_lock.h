// The one wait for an advisory lock (flock) on an open file.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace wkup {

enum class LockKind { Shared, Exclusive };

struct LockWait {
  // Called once when another process holds the lock, before the wait.
  std::function<void()> blocked;
  // Asked after every interruption; true ends the wait without the lock.
  std::function<bool()> stop;
  // How long to try; without a value, as long as the lock is held.
  std::optional<std::chrono::milliseconds> patience;
};

// Takes the lock on fd; false when stop or the patience ended the wait.
// Fails with "cannot lock NAME: reason" for any other error.
bool LockFile(int fd, LockKind kind, const std::string& name, const LockWait& wait = {});
void UnlockFile(int fd);

}  // namespace wkup
