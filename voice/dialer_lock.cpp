#include "voice/dialer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_lock.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "voice/dialer.h"
#include "voice/spool.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kLockTries{1000};  // a starting dialer waits out tests this long
constexpr mode_t kLockMode = 0660;

// Whether a dialer holds the lock: the lock exclusively held, so that not
// even a shared lock is had (which RunningDialer's tests never hinder).
bool HeldByADialer(int fd) {
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  flock(fd, LOCK_UN);
  return false;
}

}  // namespace

DialerLock::DialerLock(const fs::path& dataDir) : path_(DialerLockPath(dataDir)) {
  MakeSpool(dataDir);
  // Made for the group whatever the umask, so that the dialer and every
  // operator's call run can open it.
  fd_ = OpenSmallFile(path_, {O_RDWR | O_CREAT, kLockMode});
}

DialerLock::~DialerLock() {
  if (fd_ >= 0) close(fd_);
}

bool DialerLock::Take(bool wait) {
  LockWait how;
  how.stop = [] { return StopSignal() != 0; };
  if (!wait) {
    how.patience = kLockTries;
    how.stop = [this] { return StopSignal() != 0 || HeldByADialer(fd_); };
  }
  if (!LockFile(fd_, LockKind::Exclusive, path_.string(), how)) return false;
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    std::fprintf(stderr, "zfax: cannot write %s\n", path_.c_str());
  return true;
}

void DialerLock::Release() { UnlockFile(fd_); }

int RunningDialer(const fs::path& dataDir) {
  fs::path path = DialerLockPath(dataDir);
  int fd = TryOpenSmallFile(path, {O_RDONLY, 0});
  if (fd < 0) return 0;
  int pid = 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    char text[32] = {};
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    pid = got > 0 ? std::atoi(text) : 0;
    if (pid <= 0) pid = -1;
  }
  close(fd);
  return pid;
}

}  // namespace wkup::voice
