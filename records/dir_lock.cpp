#include "records/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"
#include "console/console.h"

namespace wkup {

namespace {

int lockFd = -1;
DirLockMode lockMode = DirLockMode::None;

void Acquire(int operation, DirLockMode mode) {
  if (lockFd < 0) {
    lockFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0) FailErrno("cannot open the data directory");
  }
  if (flock(lockFd, operation | LOCK_NB) == 0) {
    lockMode = mode;
    return;
  }
  if (errno == EWOULDBLOCK) ShowScreenNow();  // another process holds it: show what is drawn
  while (flock(lockFd, operation) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    UnlockDirectory();
    errno = err;
    FailErrno("cannot lock the data directory");
  }
  lockMode = mode;
}

}  // namespace

DirLockMode DirectoryLockMode() { return lockMode; }

bool LockDirectoryShared() {
  if (lockMode != DirLockMode::None) return false;
  Acquire(LOCK_SH, DirLockMode::Shared);
  return true;
}

void LockDirectoryExclusive() { Acquire(LOCK_EX, DirLockMode::Exclusive); }

void UnlockDirectory() {
  if (lockFd >= 0) close(lockFd);  // closing the only descriptor drops the lock
  lockFd = -1;
  lockMode = DirLockMode::None;
}

}  // namespace wkup
