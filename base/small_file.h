// The one way to open the small files of the data directory and the spool
// (jobs, locks, tick.state, messages, settings, logs), to read them whole,
// and to make private temporary directories.
//
// A small file is never opened through a symbolic link, and only a regular
// file is ever used: a FIFO or a device under its name is refused without
// blocking (the open is made with O_NONBLOCK, the file checked with fstat,
// then O_NONBLOCK cleared). A read stops at a size bound. A file is
// truncated only after it was found regular. A file or directory made here
// gets its mode with fchmod, whatever the umask.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

// The most bytes ReadSmallFile reads by default.
constexpr std::size_t kSmallFileBound = 1 << 20;
// The most bytes of a log (calls.log), a list of orders or a config.dat
// that are read whole.
constexpr std::size_t kLogFileBound = 64 << 20;

struct SmallFileOpen {
  int flags = 0;    // O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT, O_EXCL, O_APPEND, O_TRUNC
  mode_t mode = 0;  // for a file that this open makes
  // Whether a file made here gets mode exactly (fchmod) or mode less the
  // umask, as open(2) gives it.
  bool exactMode = true;
};

// Opens path as above; fails naming path ("it is a symbolic link", "it is
// not a regular file", or the system's reason; a missing file as
// FileNotFound when reading without O_CREAT).
int OpenSmallFile(const std::filesystem::path& path, SmallFileOpen how);
// The same, or -1 with errno set (ELOOP for a link, EINVAL for a file
// that is not regular): for callers that look at the reason themselves.
int TryOpenSmallFile(const std::filesystem::path& path, SmallFileOpen how);
// Fails as OpenSmallFile does for the errno that TryOpenSmallFile left.
[[noreturn]] void FailSmallFileOpen(const std::filesystem::path& path, SmallFileOpen how);

// The file's bytes; fails when it holds more than bound bytes.
std::string ReadSmallFile(const std::filesystem::path& path, std::size_t bound = kSmallFileBound);
// The same, or nothing when the file is not there.
std::optional<std::string> ReadSmallFileIfThere(const std::filesystem::path& path,
                                                std::size_t bound = kSmallFileBound);

// The bytes of the file opened as fd (by OpenSmallFile), which is closed;
// fails past bound bytes, naming path.
std::string ReadOpenSmallFile(int fd, const std::filesystem::path& path, std::size_t bound = kSmallFileBound);

// The bytes of a file that the user named (on a command line): links are
// followed and a pipe is read to its end; fails past bound bytes.
std::string ReadNamedFile(const std::filesystem::path& path, std::size_t bound);
// The same bytes given to take in blocks as they are read, for a file too
// large to be held whole for nothing.
void ReadNamedFileInBlocks(const std::filesystem::path& path, std::size_t bound,
                           const std::function<void(std::string_view)>& take);

// Whether WriteAndClose waits for the bytes to reach the disk (fsync).
enum class Flush { ToDisk, No };

// Writes bytes to the open fd in one write, flushed as asked, then closes
// it; fails naming path.
void WriteAndClose(int fd, const std::string& bytes, const std::filesystem::path& path, Flush flush);

// Writes bytes to path (made with mode), flushed to disk.
void WriteSmallFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644);

// Appends bytes to path (made with mode) in one write; a write that fails
// or falls short is undone, the file cut back to its old length, before
// the failure is reported.
void AppendToSmallFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644);

// Makes the directory with mode (set with fchmod, whatever the umask) when
// it is missing; an existing one is left as it is. Never through a link.
void MakeDirectory(const std::filesystem::path& dir, mode_t mode);

// Reads size bytes at offset, fewer only at the end of the file; -1 with
// errno on an error. Retries interrupted reads.
ssize_t ReadFully(int fd, char* out, std::size_t size, off_t offset);
// Writes size bytes at offset; -1 with errno on an error.
ssize_t WriteFully(int fd, const char* in, std::size_t size, off_t offset);
// Starts writing size bytes of fd from offset to disk without waiting, so
// that an fsync to come waits less: a hint, never a flush; errors are left
// to that fsync. Nothing for less than a megabyte.
void StartWriteback(int fd, off_t offset, off_t size);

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

}  // namespace wkup
