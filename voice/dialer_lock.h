// The dialer's lock, spool/dialer.lock: the one dialer of a data directory
// holds it exclusively (flock) with its pid written in it; others test it
// for a moment with a shared lock (RunningDialer) and read the pid.
#pragma once

#include <filesystem>

namespace wkup::voice {

// The lock, held while this object lives and Take succeeded.
class DialerLock {
 public:
  // Opens (or makes, mode 0660 whatever the umask) the lock of dataDir's
  // spool, making the spool when missing.
  explicit DialerLock(const std::filesystem::path& dataDir);
  ~DialerLock();
  DialerLock(const DialerLock&) = delete;
  DialerLock& operator=(const DialerLock&) = delete;

  // Takes the lock. Without wait, false at once when another dialer holds
  // it; a moment's test of it by others is waited out (for a while). With
  // wait, as long as another dialer holds it or until a stop signal.
  bool Take(bool wait);
  void Release();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace wkup::voice
