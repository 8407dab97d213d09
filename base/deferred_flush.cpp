#include "base/deferred_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/failure.h"

namespace wkup {

namespace {

constexpr char kOffer[] = "WKUP_CALL_RUN_FLUSHES";  // the descriptor of the pipe's writing end
int offerRead = -1;                                 // this process's end of its offer, -1 for none

}  // namespace

void PromiseFlushToChildren() {
  if (offerRead >= 0) return;
  int ends[2];
  // Without the pipe no offer is made: the children flush their own writes.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The writing end is handed to the children; a full pipe refuses their
  // word, and they flush their own writes.
  if (fcntl(ends[1], F_SETFD, 0) != 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  offerRead = ends[0];
  setenv(kOffer, std::to_string(ends[1]).c_str(), 1);
}

FlushOffer FlushOffer::Take() {
  const char* value = std::getenv(kOffer);
  int fd = -1;
  if (value != nullptr) {
    const char* end = value + std::strlen(value);
    auto [at, error] = std::from_chars(value, end, fd);
    if (error != std::errc() || at != end || value == end) fd = -1;
  }
  unsetenv(kOffer);
  struct stat info {};
  if (fd < 3 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return FlushOffer(-1);
  fcntl(fd, F_SETFD, FD_CLOEXEC);  // not handed on
  return FlushOffer(fd);
}

FlushOffer::~FlushOffer() {
  if (fd_ >= 0) close(fd_);
}

bool FlushOffer::Accept() {
  if (fd_ < 0) return false;
  const bool accepted = write(fd_, "1", 1) == 1;
  close(fd_);
  fd_ = -1;
  return accepted;
}

bool FlushOwed() {
  if (offerRead < 0) return false;
  bool owed = false;
  char bytes[512];
  while (read(offerRead, bytes, sizeof bytes) > 0) owed = true;
  return owed;
}

void FlushFileSystemOf(const std::filesystem::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FailErrno("cannot open " + dir.string() + " to flush it");
  const int flushed = syncfs(fd);
  const int error = errno;
  close(fd);
  if (flushed != 0) {
    errno = error;
    FailErrno("cannot flush the file system of " + dir.string());
  }
}

}  // namespace wkup
