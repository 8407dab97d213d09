// Small file helpers: a private temporary directory, whole-file reads and
// writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace wkup::voice {

// A directory of mode 0700 under the system's temporary directory,
// removed with everything in it when destroyed, and also by a terminating
// signal once InstallSignalCleanup has run (voice/signal_cleanup.h).
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // A process that such a signal kills as well (one; -1 for none).
  void WatchProcess(pid_t pid);

 private:
  std::filesystem::path path_;
  int cleanupSlot_ = -1;
};

std::string ReadWholeFile(const std::filesystem::path& path);

// Writes bytes to the open fd in one write (flushed to disk when flush),
// then closes it; fails naming path.
void WriteAndClose(int fd, const std::string& bytes, const std::filesystem::path& path, bool flush);

// Writes bytes to path (created with mode), flushed to disk.
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes, int mode = 0644);

}  // namespace wkup::voice
