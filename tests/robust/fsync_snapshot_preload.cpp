// A simulated power cut at every flush, loaded with LD_PRELOAD: after each
// successful fsync or fdatasync, every plain file of the current directory
// is copied to $FSYNC_SNAPSHOTS/N (N counting from 1). Snapshot N is what
// the disk holds for sure after the N-th flush; between two snapshots a
// power cut may leave any mixture of the writes made meanwhile.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int flushes = 0;

void CopyFile(int dirFd, const char* name, const char* to) {
  int in = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return;
  struct stat info {};
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return;
  }
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%s", to, name);
  int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  char buffer[65536];
  ssize_t got;
  while (out >= 0 && (got = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, static_cast<size_t>(got)) != got) break;
  if (out >= 0) close(out);
  close(in);
}

void Snapshot() {
  const char* root = getenv("FSYNC_SNAPSHOTS");
  if (root == nullptr) return;
  char to[PATH_MAX];
  snprintf(to, sizeof to, "%s/%d", root, ++flushes);
  if (mkdir(to, 0777) != 0) return;
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) CopyFile(dirfd(dir), entry->d_name, to);
  closedir(dir);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto next = Next<int (*)(int)>("fsync");
  int result = next(fd);
  if (result == 0) Snapshot();
  return result;
}

int fdatasync(int fd) {
  static auto next = Next<int (*)(int)>("fdatasync");
  int result = next(fd);
  if (result == 0) Snapshot();
  return result;
}

}  // extern "C"
