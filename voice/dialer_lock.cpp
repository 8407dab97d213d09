#include "voice/dialer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/file_lock.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "voice/dialer.h"
#include "voice/dialer_state.h"
#include "voice/spool.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kLockTries{1000};  // a starting dialer waits out tests this long

// Whether a dialer holds the lock: the lock exclusively held, so that not
// even a shared lock is had (which RunningDialer's tests never hinder).
bool HeldByADialer(int fd) {
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  flock(fd, LOCK_UN);
  return false;
}

bool TakeLock(int fd, const fs::path& path, bool wait) {
  LockWait how;
  how.stop = [] { return StopSignal() != 0; };
  if (!wait) {
    how.patience = kLockTries;
    how.stop = [fd] { return StopSignal() != 0 || HeldByADialer(fd); };
  }
  return LockFile(fd, LockKind::Exclusive, path.string(), how);
}

// The pid of the dialer holding the lock open as fd (-1: held, its pid
// not known), or 0.
int Holder(int fd) {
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

// An earlier release's dialer, on its lock in the spool, where that lock is
// the service user's file (one anybody else made is no dialer's).
int OldDialer(const fs::path& dataDir, uid_t serviceUser) {
  int fd = TryOpenSmallFile(OldDialerLockPath(dataDir), {O_RDONLY, 0});
  if (fd < 0) return 0;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != serviceUser) {
    close(fd);
    return 0;
  }
  return Holder(fd);
}

}  // namespace

fs::path DialerLockPath(const fs::path& dataDir) { return ServiceDir(dataDir) / "dialer.lock"; }
fs::path OldDialerLockPath(const fs::path& dataDir) { return SpoolDir(dataDir) / "dialer.lock"; }

DialerLock::DialerLock(const fs::path& dataDir) : dataDir_(dataDir), path_(DialerLockPath(dataDir)) {
  MakeServiceDir(dataDir);
  MakeSpool(dataDir);
  fd_ = OpenServiceLock(path_);
}

DialerLock::~DialerLock() {
  if (fd_ >= 0) close(fd_);
}

bool DialerLock::Take(bool wait) {
  if (!TakeLock(fd_, path_, wait)) return false;
  if (!TakeOld(wait)) {
    UnlockFile(fd_);
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    std::fprintf(stderr, "zfax: cannot write %s\n", path_.c_str());
  return true;
}

bool DialerLock::TakeOld(bool wait) {
  const fs::path old = OldDialerLockPath(dataDir_);
  int fd = TryOpenSmallFile(old, {O_RDWR, 0});
  if (fd < 0) return true;
  struct stat info {};
  bool taken = true;
  // Only one of this user's was ever an earlier dialer's lock.
  if (fstat(fd, &info) == 0 && info.st_uid == geteuid()) {
    taken = TakeLock(fd, old, wait);
    if (taken) unlink(old.c_str());  // its dialer is gone: this release never looks at it again
  }
  close(fd);
  return taken;
}

void DialerLock::Release() { UnlockFile(fd_); }

int RunningDialer(const fs::path& dataDir) {
  const uid_t serviceUser = ServiceUser(dataDir).value_or(geteuid());
  if (int old = OldDialer(dataDir, serviceUser)) return old;
  int fd = TryOpenSmallFile(DialerLockPath(dataDir), {O_RDONLY, 0});
  if (fd >= 0) return Holder(fd);
  if (errno != EACCES) return 0;
  // Only the service user opens its lock: anyone else goes by what the
  // dialer says of itself, while the process that said it still runs.
  std::optional<DialerState> state = ReadDialerState(dataDir);
  if (!state || state->pid <= 0 || state->process.empty() || ProcessStart(state->pid) != state->process) return 0;
  return state->pid;
}

}  // namespace wkup::voice
