#include "records/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/failure.h"
#include "app/globals.h"
#include "records/dir_lock.h"

namespace wkup {

namespace {

// Records read ahead in one system call by a scan.
constexpr std::size_t kCacheRecords = 624;

struct OpenFile {
  int fd = -1;
  std::string name;
  bool holdsDirLock = false;
  // Bytes of the file from cacheStart on, as last read; empty when unknown.
  off_t cacheStart = 0;
  std::vector<char> cache;
};

std::array<OpenFile, 3> files;  // numbers 1 and 2

OpenFile& Slot(int number) {
  if (number < 1 || number >= static_cast<int>(files.size()))
    Fail(FailureKind::InvalidArgument, "file number " + std::to_string(number) + " is not valid");
  return files[static_cast<std::size_t>(number)];
}

OpenFile& OpenSlot(int number) {
  OpenFile& file = Slot(number);
  if (file.fd < 0)
    Fail(FailureKind::InvalidArgument, "file number " + std::to_string(number) + " is not open");
  return file;
}

bool AccessRefused(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY; }

// Read and write, then write only, then read only; a refusal of access
// falls through to the next, any other error ends the attempts.
int OpenWithFallbacks(const std::string& name) {
  constexpr int kCommon = O_CREAT | O_CLOEXEC;
  int fd = open(name.c_str(), O_RDWR | kCommon, 0666);
  if (fd >= 0 || !AccessRefused(errno)) return fd;
  int firstError = errno;
  fd = open(name.c_str(), O_WRONLY | kCommon, 0666);
  if (fd >= 0 || !AccessRefused(errno)) return fd;
  fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) errno = firstError;  // it could not be created
  return fd;
}

off_t RecordOffset(const OpenFile& file, int32_t n, const char* action) {
  if (n <= 0)
    Fail(FailureKind::InvalidArgument, std::string("cannot ") + action + " " + file.name + ": record number " +
                                           std::to_string(n) + " is not positive");
  return static_cast<off_t>(n - 1) * static_cast<off_t>(kRecordSize);
}

// Reads up to size bytes at offset; fewer only at the end of the file.
std::size_t ReadAt(const OpenFile& file, char* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = pread(file.fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailErrno("cannot read " + file.name);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void FillCache(OpenFile& file, off_t offset) {
  file.cache.resize(kCacheRecords * kRecordSize);
  file.cacheStart = offset;
  file.cache.resize(ReadAt(file, file.cache.data(), file.cache.size(), offset));
}

bool Cached(const OpenFile& file, off_t offset) {
  return offset >= file.cacheStart &&
         offset + static_cast<off_t>(kRecordSize) <= file.cacheStart + static_cast<off_t>(file.cache.size());
}

}  // namespace

void OpenRecordFile(int number, const std::string& file) {
  OpenFile& slot = Slot(number);
  if (slot.fd >= 0)
    Fail(FailureKind::InvalidArgument, "file number " + std::to_string(number) + " is already open");
  // The lock comes first, so that a purge cannot replace the file between
  // this open and its first use.
  bool lockTaken = number == 1 && file == kRecordFileName && LockDirectoryShared();
  int fd = OpenWithFallbacks(file);
  if (fd < 0) {
    int err = errno;
    if (lockTaken) UnlockDirectory();
    errno = err;
    FailErrno("cannot open " + file);
  }
  slot = OpenFile{fd, file, lockTaken, 0, {}};
}

int16_t CountRecords(int number) {
  OpenFile& file = OpenSlot(number);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) FailErrno("cannot find the length of " + file.name);
  return static_cast<int16_t>(info.st_size / static_cast<off_t>(kRecordSize));
}

void ReadRecord(int number, int32_t n) {
  OpenFile& file = OpenSlot(number);
  off_t offset = RecordOffset(file, n, "read");
  if (!Cached(file, offset)) FillCache(file, offset);
  auto* out = reinterpret_cast<char*>(&G.Record);
  std::size_t from = static_cast<std::size_t>(offset - file.cacheStart);
  std::size_t have = from < file.cache.size() ? std::min(kRecordSize, file.cache.size() - from) : 0;
  std::memcpy(out, file.cache.data() + from, have);
  std::memset(out + have, 0, kRecordSize - have);
}

void WriteRecord(int number, int32_t n) {
  OpenFile& file = OpenSlot(number);
  off_t offset = RecordOffset(file, n, "write");
  file.cache.clear();
  const auto* in = reinterpret_cast<const char*>(&G.Record);
  std::size_t done = 0;
  while (done < kRecordSize) {
    ssize_t put = pwrite(file.fd, in + done, kRecordSize - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) FailErrno("cannot write " + file.name);
    done += static_cast<std::size_t>(put);
  }
}

void SyncFile(int number) {
  OpenFile& file = OpenSlot(number);
  if (fsync(file.fd) != 0) FailErrno("cannot flush " + file.name + " to disk");
}

void CloseFile(int number) {
  OpenFile& file = Slot(number);
  if (file.fd < 0) return;
  close(file.fd);
  if (file.holdsDirLock && DirectoryLockMode() == DirLockMode::Shared) UnlockDirectory();
  file = OpenFile{};
}

void CloseAllFiles() {
  for (int number = 1; number < static_cast<int>(files.size()); ++number) CloseFile(number);
}

void ResetCounters() {
  G.RecordCount = 1;
  G.CurrentRecord = 1;
  G.OutRecord = 0;
}

AppendLock::AppendLock(int number) : fd_(OpenSlot(number).fd) {
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) FailErrno("cannot lock " + OpenSlot(number).name);
  }
  // Another process may have written while we waited: read afresh.
  OpenSlot(number).cache.clear();
}

AppendLock::~AppendLock() { flock(fd_, LOCK_UN); }

}  // namespace wkup
