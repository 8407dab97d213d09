#include "console/terminal_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/failure.h"

namespace wkup {

namespace {

constexpr int kSignals[4] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP};

// State the handlers read; only async-signal-safe calls touch it there.
int wakePipe[2] = {-1, -1};
int restoreTty = -1;
int restoreOut = -1;
termios savedModes;
bool haveModes = false;
char restoreBytes[1024];
volatile std::size_t restoreLength = 0;

void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void OnResize(int) {
  int saved = errno;
  char c = 'W';
  ssize_t ignored = write(wakePipe[1], &c, 1);
  (void)ignored;
  errno = saved;
}

void OnTerminate(int signo) {
  WriteAll(restoreOut, restoreBytes, restoreLength);
  if (haveModes) tcsetattr(restoreTty, TCSANOW, &savedModes);
  signal(signo, SIG_DFL);
  raise(signo);  // delivered with the default action once the handler returns
}

sigset_t TerminatingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kSignals)
    if (signo != SIGWINCH) sigaddset(&set, signo);
  return set;
}

}  // namespace

TerminalSignals::TerminalSignals(int ttyFd, int outFd) {
  if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) FailErrno("cannot make the terminal's wake pipe");
  restoreTty = ttyFd;
  restoreOut = outFd;
  haveModes = tcgetattr(ttyFd, &savedModes) == 0;
  restoreLength = 0;
  struct sigaction action {};
  action.sa_mask = TerminatingSet();
  for (int i = 0; i < 4; ++i) {
    action.sa_handler = kSignals[i] == SIGWINCH ? OnResize : OnTerminate;
    action.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &action, &previous_[i]);
  }
}

TerminalSignals::~TerminalSignals() {
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  close(wakePipe[0]);
  close(wakePipe[1]);
  wakePipe[0] = wakePipe[1] = -1;
  restoreLength = 0;
}

int TerminalSignals::WakeFd() const { return wakePipe[0]; }

bool TerminalSignals::TakeResize() {
  char buffer[64];
  bool resized = false;
  while (read(wakePipe[0], buffer, sizeof buffer) > 0) resized = true;
  return resized;
}

void TerminalSignals::SetRestoreBytes(std::string_view bytes) {
  Hold hold;
  std::size_t length = std::min(bytes.size(), sizeof restoreBytes);
  std::memcpy(restoreBytes, bytes.data(), length);
  restoreLength = length;
}

TerminalSignals::Hold::Hold() {
  sigset_t set = TerminatingSet();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

TerminalSignals::Hold::~Hold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace wkup
