// Advisory locks (flock) on the data directory, which outlives a rename of
// the record file. Shared while the record file is open, exclusive while the
// purge copies and replaces it. One lock per process: a request made while
// the process already holds the exclusive lock is already satisfied.
#pragma once

#include <functional>

namespace wkup {

// Called once when another process holds a lock that the data directory's
// or the record file's operations must wait for, before the wait: the
// operator program shows its screen there (ShowScreenNow); a tool sets
// nothing and waits silently, or prints. Empty: no call.
void SetLockWaitHook(std::function<void()> hook);
// The hook, for the record file's lock.
const std::function<void()>& LockWaitHook();

enum class DirLockMode { None, Shared, Exclusive };

DirLockMode DirectoryLockMode();
// Takes the shared lock unless this process already holds one; true when
// this call took it. Blocks while another process holds it exclusively.
bool LockDirectoryShared();
// Takes the exclusive lock, waiting for every other holder to let go.
void LockDirectoryExclusive();
void UnlockDirectory();
// Converts the lock this process holds to mode (Shared or Exclusive). Not
// atomic: another process may take the lock between.
void ConvertDirectoryLock(DirLockMode mode);

// The exclusive lock for the lifetime of the object.
class ExclusiveDirectoryLock {
 public:
  ExclusiveDirectoryLock() { LockDirectoryExclusive(); }
  ~ExclusiveDirectoryLock() { UnlockDirectory(); }
  ExclusiveDirectoryLock(const ExclusiveDirectoryLock&) = delete;
  ExclusiveDirectoryLock& operator=(const ExclusiveDirectoryLock&) = delete;
};

}  // namespace wkup
