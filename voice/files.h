// Small file helpers: a private temporary directory, whole-file reads and
// writes.
#pragma once

#include <filesystem>
#include <string>

namespace wkup::voice {

// A directory of mode 0700 under the system's temporary directory,
// removed with everything in it when destroyed.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadWholeFile(const std::filesystem::path& path);

// Writes bytes to the open fd in one write (flushed to disk when flush),
// then closes it; fails naming path.
void WriteAndClose(int fd, const std::string& bytes, const std::filesystem::path& path, bool flush);

// Writes bytes to path (created with mode), flushed to disk.
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes, int mode = 0644);

}  // namespace wkup::voice
