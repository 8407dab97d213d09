// Loaded with LD_PRELOAD into zfax: appends to $JOB_SYNC_TRACE one line for
// each successful fsync or fdatasync ("sync PATH SIZE", SIZE the file's
// length then, 0 for a directory) and each successful link or rename
// ("name FROM TO"), in the order they happen, so that a test can tell what
// a power cut at zfax's exit would leave of a job.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Note(const char* format, const char* a, const char* b, long long size) {
  const char* trace = getenv("JOB_SYNC_TRACE");
  if (trace == nullptr) return;
  FILE* out = fopen(trace, "a");
  if (out == nullptr) return;
  fprintf(out, format, a, b, size);
  fclose(out);
}

void NoteSync(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t size = readlink(link, target, sizeof target - 1);
  if (size < 0) return;
  target[size] = '\0';
  struct stat info {};
  if (fstat(fd, &info) != 0) return;
  Note("sync %s%s %lld\n", target, "", S_ISDIR(info.st_mode) ? 0 : static_cast<long long>(info.st_size));
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  int result = Next<int (*)(int)>("fsync")(fd);
  if (result == 0) NoteSync(fd);
  return result;
}

int fdatasync(int fd) {
  int result = Next<int (*)(int)>("fdatasync")(fd);
  if (result == 0) NoteSync(fd);
  return result;
}

int link(const char* from, const char* to) {
  int result = Next<int (*)(const char*, const char*)>("link")(from, to);
  if (result == 0) Note("name %s %s %lld\n", from, to, 0);
  return result;
}

int rename(const char* from, const char* to) {
  int result = Next<int (*)(const char*, const char*)>("rename")(from, to);
  if (result == 0) Note("name %s %s %lld\n", from, to, 0);
  return result;
}

}  // extern "C"
