// The dialer's lock, DIR/service/dialer.lock (0600, base/service_dir.h):
// the one dialer of a data directory holds it exclusively (flock) with its
// pid written in it; the service user's other programs test it for a
// moment with a shared lock (RunningDialer) and read the pid. Nobody else
// can open it, so nobody else can hold it.
#pragma once

#include <filesystem>

namespace wkup::voice {

std::filesystem::path DialerLockPath(const std::filesystem::path& dataDir);
// Where releases before the service's folder kept it: spool/dialer.lock.
std::filesystem::path OldDialerLockPath(const std::filesystem::path& dataDir);

// The lock, held while this object lives and Take succeeded.
class DialerLock {
 public:
  // Opens (or makes) the lock in dataDir's service folder, making the
  // folder and the spool when missing; fails where the folder or the lock
  // is not this user's alone.
  explicit DialerLock(const std::filesystem::path& dataDir);
  ~DialerLock();
  DialerLock(const DialerLock&) = delete;
  DialerLock& operator=(const DialerLock&) = delete;

  // Takes the lock. Without wait, false at once when another dialer holds
  // it; a moment's test of it by others is waited out (for a while). With
  // wait, as long as another dialer holds it or until a stop signal. A
  // dialer of an earlier release, on its lock in the spool (this user's
  // file), is waited for the same way, and its lock removed once taken.
  bool Take(bool wait);
  void Release();

 private:
  bool TakeOld(bool wait);

  std::filesystem::path dataDir_;
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace wkup::voice
