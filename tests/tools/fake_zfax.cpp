// A stand-in for the voice program: appends one line per start to the file
// named by FAKE_ZFAX_LOG: start and end times (CLOCK_MONOTONIC, ns), the
// number of arguments, then each argument in hexadecimal.
//   FAKE_ZFAX_SLEEP_MS  time to take before ending
//   FAKE_ZFAX_EXIT      exit status to end with
//   FAKE_ZFAX_SIGNAL    signal to end by
//   FAKE_ZFAX_ONLY      the exit/signal apply only when the last argument is this
//   FAKE_ZFAX_DELETE    a record number: marks that order of wkupinfo.dat (in
//                       the current directory) deleted, as another operator
//                       would during the call
//   FAKE_ZFAX_HANG      never ends when the last argument is this
//   FAKE_ZFAX_IGNORE_TERM  set: SIGTERM is ignored
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

long long NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string Hex(const char* text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out.empty() ? "-" : out;
}

int EnvNumber(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoi(value);
}

bool LastArgumentIs(int argc, char** argv, const char* text) {
  return argc > 1 && std::strcmp(argv[argc - 1], text) == 0;
}

bool Selected(int argc, char** argv) {
  const char* only = std::getenv("FAKE_ZFAX_ONLY");
  return only == nullptr || LastArgumentIs(argc, argv, only);
}

// Name and Phone of record n become "deleted", blank-padded.
void MarkDeleted(int n) {
  char mark[44];
  std::memset(mark, ' ', sizeof mark);
  std::memcpy(mark, "deleted", 7);
  std::memcpy(mark + 30, "deleted", 7);
  int fd = open("wkupinfo.dat", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || pwrite(fd, mark, sizeof mark, static_cast<off_t>(n - 1) * 105) != sizeof mark) _exit(98);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  long long start = NowNs();
  if (std::getenv("FAKE_ZFAX_IGNORE_TERM") != nullptr) std::signal(SIGTERM, SIG_IGN);
  if (int n = EnvNumber("FAKE_ZFAX_DELETE"); n > 0) MarkDeleted(n);
  if (const char* hang = std::getenv("FAKE_ZFAX_HANG"); hang != nullptr && LastArgumentIs(argc, argv, hang)) {
    for (;;) pause();
  }
  if (int ms = EnvNumber("FAKE_ZFAX_SLEEP_MS"); ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
  std::string line = std::to_string(start) + " " + std::to_string(NowNs()) + " " + std::to_string(argc - 1);
  for (int i = 1; i < argc; ++i) line += " " + Hex(argv[i]);
  line += "\n";
  if (const char* log = std::getenv("FAKE_ZFAX_LOG")) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 99;
    close(fd);
  }
  if (!Selected(argc, argv)) return 0;
  if (int signal = EnvNumber("FAKE_ZFAX_SIGNAL"); signal > 0) {
    std::signal(signal, SIG_DFL);
    raise(signal);
  }
  return EnvNumber("FAKE_ZFAX_EXIT");
}
