// A stand-in for the voice program: appends one line per start to the file
// named by FAKE_ZFAX_LOG: start and end times (CLOCK_MONOTONIC, ns), the
// number of arguments, then each argument in hexadecimal.
//   FAKE_ZFAX_SLEEP_MS  time to take before ending
//   FAKE_ZFAX_EXIT      exit status to end with
//   FAKE_ZFAX_SIGNAL    signal to end by
//   FAKE_ZFAX_ONLY      the exit/signal apply only when the last argument is this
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

bool Selected(int argc, char** argv) {
  const char* only = std::getenv("FAKE_ZFAX_ONLY");
  return only == nullptr || (argc > 1 && std::strcmp(argv[argc - 1], only) == 0);
}

}  // namespace

int main(int argc, char** argv) {
  long long start = NowNs();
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
