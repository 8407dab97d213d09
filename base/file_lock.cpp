#include "base/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "base/failure.h"

namespace wkup {

namespace {

using Clock = std::chrono::steady_clock;

// How often a lock is tried again while the patience lasts.
constexpr std::chrono::milliseconds kRetry{20};

bool Stopped(const LockWait& wait) { return wait.stop && wait.stop(); }

}  // namespace

bool LockFile(int fd, LockKind kind, const std::string& name, const LockWait& wait) {
  const int operation = kind == LockKind::Shared ? LOCK_SH : LOCK_EX;
  const auto end = Clock::now() + wait.patience.value_or(std::chrono::milliseconds(0));
  bool told = false;
  for (;;) {
    const bool blocking = told && !wait.patience;
    if (flock(fd, operation | (blocking ? 0 : LOCK_NB)) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) FailErrno("cannot lock " + name);
    if (errno == EINTR && Stopped(wait)) return false;
    if (!told && errno == EWOULDBLOCK) {
      told = true;
      if (wait.blocked) wait.blocked();
    }
    if (wait.patience) {
      if (Stopped(wait) || Clock::now() > end) return false;
      std::this_thread::sleep_for(kRetry);
    }
  }
}

void UnlockFile(int fd) { flock(fd, LOCK_UN); }

}  // namespace wkup
