#include "base/deferred_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/failure.h"

namespace wkup {

namespace {

constexpr char kPromise[] = "WKUP_CALL_RUN_FLUSHES";

}  // namespace

void PromiseFlushToChildren() { setenv(kPromise, "1", 1); }

bool TakeFlushPromise() {
  const char* value = std::getenv(kPromise);
  const bool promised = value != nullptr && std::strcmp(value, "1") == 0;
  unsetenv(kPromise);
  return promised;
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
