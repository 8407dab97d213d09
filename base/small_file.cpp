#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/failure.h"

namespace wkup {

namespace fs = std::filesystem;

namespace {

// The errno TryOpenSmallFile gives for a file that is not a regular file.
constexpr int kNotRegular = EINVAL;

int OpenOnce(const fs::path& path, int flags, mode_t mode) {
  return open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

// Opens, making the file when asked; created tells whether this open made it.
int OpenOrCreate(const fs::path& path, int flags, mode_t mode, bool& created) {
  created = false;
  if ((flags & O_CREAT) == 0) return OpenOnce(path, flags, 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenOnce(path, flags | O_EXCL, mode);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
    fd = OpenOnce(path, flags & ~O_CREAT, 0);
    if (fd >= 0 || errno != ENOENT) return fd;  // removed meanwhile: make it again
  }
  return -1;
}

int Refuse(int fd, int err) {
  close(fd);
  errno = err;
  return -1;
}

fs::path TempRoot() {
  std::error_code ignored;
  fs::path root = fs::temp_directory_path(ignored);
  std::string text = root.string();
  // Some programs read paths from settings split at blanks: keep them free of blanks.
  if (root.empty() || text.find_first_of(" \t\r\n") != std::string::npos) return "/tmp";
  return root;
}

}  // namespace

int TryOpenSmallFile(const fs::path& path, SmallFileOpen how) {
  const bool truncate = (how.flags & O_TRUNC) != 0;
  bool created = false;
  int fd = OpenOrCreate(path, how.flags & ~O_TRUNC, how.mode, created);
  if (fd < 0) {
    if (errno == ENXIO) errno = kNotRegular;  // a FIFO without a reader, opened for writing
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) return Refuse(fd, errno);
  if (!S_ISREG(info.st_mode)) return Refuse(fd, kNotRegular);
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return Refuse(fd, errno);
  if (created && how.exactMode && fchmod(fd, how.mode) != 0) return Refuse(fd, errno);
  if (truncate && ftruncate(fd, 0) != 0) return Refuse(fd, errno);
  return fd;
}

int OpenSmallFile(const fs::path& path, SmallFileOpen how) {
  int fd = TryOpenSmallFile(path, how);
  if (fd >= 0) return fd;
  FailSmallFileOpen(path, how);
}

void FailSmallFileOpen(const fs::path& path, SmallFileOpen how) {
  const std::string what = "cannot open " + path.string();
  if (errno == ELOOP) Fail(FailureKind::Io, what + ": it is a symbolic link");
  if (errno == kNotRegular) Fail(FailureKind::Io, what + ": it is not a regular file");
  const bool reading = (how.flags & (O_CREAT | O_ACCMODE)) == O_RDONLY;
  FailErrno(what, reading ? MissingFile::IsFileNotFound : MissingFile::IsIo);
}

namespace {

// Reads fd to its end in blocks, each given to take, and closes it; fails
// past bound bytes, naming path.
void ReadInBlocks(int fd, const fs::path& path, std::size_t bound,
                  const std::function<void(std::string_view)>& take) {
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  char block[65536];
  for (std::size_t total = 0;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailErrno("cannot read " + path.string());
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > bound)
      Fail(FailureKind::ReadFailure,
           "cannot read " + path.string() + ": it holds more than " + std::to_string(bound) + " bytes");
    take(std::string_view(block, static_cast<std::size_t>(got)));
  }
}

}  // namespace

std::string ReadOpenSmallFile(int fd, const fs::path& path, std::size_t bound) {
  std::string bytes;
  // Room for all of a file read whole at once: no copy grows and moves it.
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), bound) + 1);
  ReadInBlocks(fd, path, bound, [&bytes](std::string_view block) { bytes += block; });
  return bytes;
}

std::string ReadSmallFile(const fs::path& path, std::size_t bound) {
  return ReadOpenSmallFile(OpenSmallFile(path, {O_RDONLY, 0}), path, bound);
}

std::optional<std::string> ReadSmallFileIfThere(const fs::path& path, std::size_t bound) {
  try {
    return ReadSmallFile(path, bound);
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::FileNotFound) return std::nullopt;
    throw;
  }
}

namespace {

int OpenNamedFile(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) FailErrno("cannot open " + path.string(), MissingFile::IsFileNotFound);
  return fd;
}

}  // namespace

std::string ReadNamedFile(const fs::path& path, std::size_t bound) {
  return ReadOpenSmallFile(OpenNamedFile(path), path, bound);
}

void ReadNamedFileInBlocks(const fs::path& path, std::size_t bound,
                           const std::function<void(std::string_view)>& take) {
  ReadInBlocks(OpenNamedFile(path), path, bound, take);
}

void WriteAndClose(int fd, const std::string& bytes, const fs::path& path, Flush flush) {
  ssize_t written = write(fd, bytes.data(), bytes.size());
  bool ok = written == static_cast<ssize_t>(bytes.size());
  int err = written < 0 ? errno : EIO;
  if (ok && flush == Flush::ToDisk && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  close(fd);
  if (ok) return;
  errno = err;
  FailErrno("cannot write " + path.string());
}

void WriteSmallFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  int fd = OpenSmallFile(path, {O_WRONLY | O_CREAT | O_TRUNC, mode});
  WriteAndClose(fd, bytes, path, Flush::ToDisk);
}

void AppendToSmallFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  int fd = OpenSmallFile(path, {O_WRONLY | O_APPEND | O_CREAT, mode});
  ssize_t written = write(fd, bytes.data(), bytes.size());
  if (written == static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return;
  }
  int err = written < 0 ? errno : EFBIG;
  if (written > 0) {
    // A torn line is cut off again, unless another line followed it meanwhile.
    off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat info {};
    if (end >= written && fstat(fd, &info) == 0 && info.st_size == end) (void)ftruncate(fd, end - written);
  }
  close(fd);
  errno = err;
  FailErrno("cannot write " + path.string());
}

void MakeDirectory(const fs::path& dir, mode_t mode) {
  if (mkdir(dir.c_str(), mode & 0777) != 0) {
    if (errno != EEXIST) FailErrno("cannot make " + dir.string());
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) FailErrno("cannot make " + dir.string());
    if (S_ISLNK(info.st_mode)) Fail(FailureKind::Io, "cannot use " + dir.string() + ": it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) Fail(FailureKind::Io, "cannot use " + dir.string() + ": it is not a directory");
    return;
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // A set-group-ID bit inherited from the parent is kept: new files stay in
  // its group. The mode is changed only when the umask took bits away: a
  // service with RestrictSUIDSGID may not chmod a set-group-ID directory.
  bool ok = fd >= 0 && fstat(fd, &info) == 0;
  const mode_t want = (mode | (info.st_mode & S_ISGID)) & 07777;
  ok = ok && ((info.st_mode & 07777) == want || fchmod(fd, want) == 0);
  int err = errno;
  if (fd >= 0) close(fd);
  errno = err;
  if (!ok) FailErrno("cannot set the mode of " + dir.string());
}

ssize_t ReadFully(int fd, char* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

ssize_t WriteFully(int fd, const char* in, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = pwrite(fd, in + done, size - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -1;
    done += static_cast<std::size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

void StartWriteback(int fd, off_t offset, off_t size) {
  // Below a megabyte the flush writes it as soon.
  if (size >= (off_t{1} << 20)) static_cast<void>(sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE));
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (TempRoot() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) FailErrno("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace wkup
