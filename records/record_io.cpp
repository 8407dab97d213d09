#include "records/record_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"
#include "base/replace_file.h"
#include "base/small_file.h"
#include "records/dir_lock.h"
#include "records/record_file.h"

namespace wkup {

namespace {

// Exclusive locks of the record file this process holds (see globals.h).
int exclusiveHolds = 0;

bool AccessRefused(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY; }

// An open of a file of the data directory as every small file is opened:
// never through a symbolic link, only a regular file, an existing one
// without O_CREAT (a sticky shared directory may refuse O_CREAT on a file
// of another user); a new file gets kRecordFileMode whatever the umask.
int OpenNoFollow(const std::string& name, int flags) { return TryOpenSmallFile(name, {flags, kRecordFileMode}); }

}  // namespace

int OpenRecordFileFd(const std::string& name, int& refusal) {
  refusal = 0;
  int fd = OpenNoFollow(name, O_RDWR | O_CREAT | O_EXCL);
  if (fd >= 0) {
    // A new file's name reaches the disk with the directory.
    try {
      SyncDirectory(".");
    } catch (...) {
      close(fd);
      throw;
    }
    return fd;
  }
  if (errno == ELOOP) return fd;
  fd = OpenNoFollow(name, O_RDWR | O_CREAT);
  if (fd >= 0 || !AccessRefused(errno)) return fd;
  refusal = errno;
  fd = OpenNoFollow(name, O_WRONLY | O_CREAT);
  if (fd >= 0 || !AccessRefused(errno)) return fd;
  fd = OpenNoFollow(name, O_RDONLY);
  if (fd < 0 && errno == ENOENT) errno = refusal;  // it could not be created
  return fd;
}

void FailRecordFileOpen(const std::string& name) { FailSmallFileOpen(name, {O_RDWR, 0}); }

std::string ReadRecordImage(int fd, const std::string& name) {
  struct stat info {};
  if (fstat(fd, &info) != 0) FailErrno("cannot find the length of " + name);
  WholeRecords(info.st_size, name);
  std::string image(static_cast<std::size_t>(info.st_size), '\0');
  ssize_t got = ReadFully(fd, image.data(), image.size(), 0);
  if (got < 0) FailErrno("cannot read " + name);
  image.resize(static_cast<std::size_t>(got));
  return image;
}

void AppendRecordBytes(int fd, const std::string& name, off_t start, std::string_view bytes, int refusal) {
  struct stat info {};
  if (fstat(fd, &info) != 0) FailErrno("cannot find the length of " + name);
  std::string tail(info.st_size > start ? static_cast<std::size_t>(info.st_size - start) : 0, '\0');
  ssize_t kept = tail.empty() ? 0 : ReadFully(fd, tail.data(), tail.size(), start);
  if (kept < 0) kept = 0;  // a write-only file: nothing to put back but its length
  tail.resize(static_cast<std::size_t>(kept));
  std::string failed;
  if (WriteFully(fd, bytes.data(), bytes.size(), start) < 0)
    failed = "cannot write " + name;
  else if (fdatasync(fd) != 0)
    failed = "cannot flush " + name + " to disk";
  if (failed.empty()) return;
  // A write cut short (a full disk, a file-size limit) leaves no torn order
  // behind: the file is put back as it was before the reason goes on.
  int err = errno;
  if (ftruncate(fd, start) == 0) {
    if (!tail.empty()) static_cast<void>(WriteFully(fd, tail.data(), tail.size(), start));
    static_cast<void>(fdatasync(fd));  // the first failure is the one reported
  }
  if (err == EBADF && refusal != 0) err = refusal;  // opened for reading only: why
  errno = err;
  FailErrno(failed);
}

RecordFileLock::RecordFileLock(int fd, LockKind kind, const std::string& name) : fd_(fd), kind_(kind) {
  if (kind == LockKind::Shared && exclusiveHolds > 0) return;
  LockWait wait;
  wait.blocked = LockWaitHook();
  LockFile(fd, kind, name, wait);
  taken_ = true;
  if (kind == LockKind::Exclusive) ++exclusiveHolds;
}

RecordFileLock::~RecordFileLock() {
  if (!taken_) return;
  UnlockFile(fd_);
  if (kind_ == LockKind::Exclusive) --exclusiveHolds;
}

bool RecordFileLockedForWriting() { return exclusiveHolds > 0; }

}  // namespace wkup
