// A simulated power cut, loaded with LD_PRELOAD: what would survive one is
// kept aside as the process runs. At each successful fsync or fdatasync of
// the record file its bytes are taken as the data on disk; once the data
// directory has also been flushed since the file was made, those bytes are
// copied to $POWER_CUT_COPY. Each time the main menu's picture is opened
// (the screen says the last operation is done), the copy as it stands is
// kept as $POWER_CUT_COPY.menuN, N counting from 1; "absent" when nothing
// would survive yet. The record file must not exist when the program starts.
//
// With $JOB_SYNC_TRACE set (for zfax), it also appends to that file one line
// for each successful fsync or fdatasync ("sync PATH SIZE", SIZE the file's
// length then, 0 for a directory) and each successful link or rename
// ("name FROM TO"), and each flush of a whole file system ("syncfs DIR 0"),
// in the order they happen, so that a test can tell what a power cut at
// zfax's exit, or at the call run's, would leave of a job.
//
// With $FSYNC_SNAPSHOTS set, after each successful fsync or fdatasync every
// plain file of the current directory is also copied to $FSYNC_SNAPSHOTS/N
// (N counting from 1): snapshot N is what the disk holds for sure after the
// N-th flush; between two of them a power cut may leave any mixture of the
// writes made meanwhile.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int menus = 0;
int flushes = 0;
bool directorySynced = false;
char* synced = nullptr;  // the record file's bytes as last flushed
size_t syncedSize = 0;
bool haveSynced = false;

bool Refers(int fd, const char* name) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t size = readlink(link, target, sizeof target - 1);
  if (size < 0) return false;
  target[size] = '\0';
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return false;
  char wanted[PATH_MAX + 32];
  snprintf(wanted, sizeof wanted, "%s%s%s", here, name[0] == '\0' ? "" : "/", name);
  return strcmp(target, wanted) == 0;
}

void WriteWhole(const char* path, const char* bytes, size_t size) {
  FILE* out = fopen(path, "wb");
  if (out == nullptr) return;
  fwrite(bytes, 1, size, out);
  fclose(out);
}

void KeepCopy() {
  const char* copy = getenv("POWER_CUT_COPY");
  if (copy != nullptr && directorySynced && haveSynced) WriteWhole(copy, synced, syncedSize);
}

void TakeSynced(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return;
  free(synced);
  syncedSize = static_cast<size_t>(info.st_size);
  synced = static_cast<char*>(malloc(syncedSize + 1));
  ssize_t got = pread(fd, synced, syncedSize, 0);
  if (got < 0) {
    // A write-only descriptor: read the file by its name.
    int reader = open("wkupinfo.dat", O_RDONLY | O_CLOEXEC);
    got = reader < 0 ? 0 : pread(reader, synced, syncedSize, 0);
    if (reader >= 0) close(reader);
  }
  syncedSize = got < 0 ? 0 : static_cast<size_t>(got);
  haveSynced = true;
}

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

void Trace(const char* format, const char* a, const char* b, long long size) {
  const char* trace = getenv("JOB_SYNC_TRACE");
  if (trace == nullptr) return;
  FILE* out = fopen(trace, "a");
  if (out == nullptr) return;
  fprintf(out, format, a, b, size);
  fclose(out);
}

void TraceSync(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t size = readlink(link, target, sizeof target - 1);
  struct stat info {};
  if (size < 0 || fstat(fd, &info) != 0) return;
  target[size] = '\0';
  Trace("sync %s%s %lld\n", target, "", S_ISDIR(info.st_mode) ? 0 : static_cast<long long>(info.st_size));
}

void AfterSync(int fd) {
  TraceSync(fd);
  Snapshot();
  if (Refers(fd, "wkupinfo.dat")) {
    TakeSynced(fd);
  } else if (Refers(fd, "") || Refers(fd, ".")) {
    directorySynced = true;
  } else {
    return;
  }
  KeepCopy();
}

void NoteOpen(const char* path) {
  const char* base = strrchr(path, '/');
  base = base == nullptr ? path : base + 1;
  if (strcmp(base, "wkupmain.ovl") != 0) return;
  const char* copy = getenv("POWER_CUT_COPY");
  if (copy == nullptr) return;
  char menu[PATH_MAX];
  snprintf(menu, sizeof menu, "%s.menu%d", copy, ++menus);
  if (directorySynced && haveSynced) {
    WriteWhole(menu, synced, syncedSize);
  } else {
    WriteWhole(menu, "absent", 6);
  }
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
  if (result == 0) AfterSync(fd);
  return result;
}

int fdatasync(int fd) {
  static auto next = Next<int (*)(int)>("fdatasync");
  int result = next(fd);
  if (result == 0) AfterSync(fd);
  return result;
}

// A flush of a whole file system, traced as "syncfs PATH 0", PATH the
// directory it was asked for by.
int syncfs(int fd) {
  static auto next = Next<int (*)(int)>("syncfs");
  int result = next(fd);
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t size = readlink(link, target, sizeof target - 1);
  if (result == 0 && size >= 0) {
    target[size] = '\0';
    Trace("syncfs %s%s %lld\n", target, "", 0);
  }
  return result;
}

// The mode argument is there only when a file may be created.
#define POWER_CUT_OPEN(name)                                                                              \
  int name(const char* path, int flags, ...) {                                                            \
    static auto next = Next<int (*)(const char*, int, ...)>(#name);                                       \
    va_list arguments;                                                                                    \
    va_start(arguments, flags);                                                                           \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0; \
    va_end(arguments);                                                                                    \
    NoteOpen(path);                                                                                       \
    return next(path, flags, mode);                                                                       \
  }

POWER_CUT_OPEN(open)
POWER_CUT_OPEN(open64)

// link and rename, traced when they make a name.
#define POWER_CUT_NAME(name)                                           \
  int name(const char* from, const char* to) {                         \
    static auto next = Next<int (*)(const char*, const char*)>(#name); \
    int result = next(from, to);                                       \
    if (result == 0) Trace("name %s %s %lld\n", from, to, 0);          \
    return result;                                                     \
  }

POWER_CUT_NAME(link)
POWER_CUT_NAME(rename)

}  // extern "C"
