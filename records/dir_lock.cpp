#include "records/dir_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"
#include "base/file_lock.h"

namespace wkup {

namespace {

int lockFd = -1;
DirLockMode lockMode = DirLockMode::None;
std::function<void()> lockWaitHook;

void Acquire(LockKind kind, DirLockMode mode) {
  if (lockFd < 0) {
    lockFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0) FailErrno("cannot open the data directory");
  }
  LockWait wait;
  wait.blocked = lockWaitHook;
  try {
    LockFile(lockFd, kind, "the data directory", wait);
  } catch (...) {
    UnlockDirectory();
    throw;
  }
  lockMode = mode;
}

}  // namespace

void SetLockWaitHook(std::function<void()> hook) { lockWaitHook = std::move(hook); }

const std::function<void()>& LockWaitHook() { return lockWaitHook; }

DirLockMode DirectoryLockMode() { return lockMode; }

bool LockDirectoryShared() {
  if (lockMode != DirLockMode::None) return false;
  Acquire(LockKind::Shared, DirLockMode::Shared);
  return true;
}

void LockDirectoryExclusive() { Acquire(LockKind::Exclusive, DirLockMode::Exclusive); }

void ConvertDirectoryLock(DirLockMode mode) {
  if (mode == lockMode || mode == DirLockMode::None) return;
  Acquire(mode == DirLockMode::Exclusive ? LockKind::Exclusive : LockKind::Shared, mode);
}

void UnlockDirectory() {
  if (lockFd >= 0) close(lockFd);  // closing the only descriptor drops the lock
  lockFd = -1;
  lockMode = DirLockMode::None;
}

}  // namespace wkup
