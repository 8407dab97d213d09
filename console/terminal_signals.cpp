#include "console/terminal_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/failure.h"
#include "console/terminal_output.h"

namespace wkup {

namespace {

constexpr int kSignals[] = {SIGWINCH, SIGCONT, SIGTSTP, SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr char kResizeByte = 'W';
constexpr char kContinueByte = 'C';

// State the handlers read; only async-signal-safe calls touch it there.
int wakePipe[2] = {-1, -1};
int restoreTty = -1;
int restoreOut = -1;
termios savedModes;
bool haveModes = false;
char restoreBytes[1024];
volatile std::size_t restoreLength = 0;
volatile sig_atomic_t handedOver = 0;
volatile sig_atomic_t continued = 0;

void Wake(char reason) {
  ssize_t ignored = write(wakePipe[1], &reason, 1);
  (void)ignored;
}

void GiveTerminalBack() {
  if (handedOver) return;
  WriteAll(restoreOut, std::string_view(restoreBytes, restoreLength));
  if (haveModes) tcsetattr(restoreTty, TCSADRAIN, &savedModes);
}

void OnResize(int) {
  int saved = errno;
  Wake(kResizeByte);
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  if (!handedOver) {
    continued = 1;
    Wake(kContinueByte);
  }
  errno = saved;
}

void OnTerminate(int signo) {
  GiveTerminalBack();
  signal(signo, SIG_DFL);
  raise(signo);  // delivered with the default action once the handler returns
}

// Stops with the terminal given back. A stop that the system discards (the
// process group is orphaned) goes on at once, as after a continue.
void OnStop(int signo) {
  int saved = errno;
  GiveTerminalBack();
  struct sigaction ours {};
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(signo, &standard, &ours);
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, signo);
  raise(signo);
  sigprocmask(SIG_UNBLOCK, &stop, &previous);  // stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(signo, &ours, nullptr);
  OnContinue(SIGCONT);
  errno = saved;
}

sigset_t HeldSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kSignals)
    if (signo != SIGWINCH && signo != SIGCONT) sigaddset(&set, signo);
  return set;
}

void (*HandlerOf(int signo))(int) {
  switch (signo) {
    case SIGWINCH: return OnResize;
    case SIGCONT: return OnContinue;
    case SIGTSTP: return OnStop;
    default: return OnTerminate;
  }
}

}  // namespace

TerminalSignals::TerminalSignals(int ttyFd, int outFd) {
  static_assert(std::size(kSignals) == kHandled);
  if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) FailErrno("cannot make the terminal's wake pipe");
  restoreTty = ttyFd;
  restoreOut = outFd;
  haveModes = tcgetattr(ttyFd, &savedModes) == 0;
  restoreLength = 0;
  handedOver = 0;
  continued = 0;
  struct sigaction action {};
  action.sa_mask = HeldSet();
  for (int i = 0; i < kHandled; ++i) {
    action.sa_handler = HandlerOf(kSignals[i]);
    action.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &action, &previous_[i]);
  }
}

TerminalSignals::~TerminalSignals() {
  for (int i = 0; i < kHandled; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  close(wakePipe[0]);
  close(wakePipe[1]);
  wakePipe[0] = wakePipe[1] = -1;
  restoreLength = 0;
}

int TerminalSignals::WakeFd() const { return wakePipe[0]; }

int TerminalSignals::SuspendCharacter() const {
  if (!haveModes || savedModes.c_cc[VSUSP] == _POSIX_VDISABLE) return -1;
  return savedModes.c_cc[VSUSP];
}

void TerminalSignals::Suspend() { kill(0, SIGTSTP); }

bool TerminalSignals::TakeResize() {
  char buffer[64];
  bool resized = false;
  ssize_t n;
  while ((n = read(wakePipe[0], buffer, sizeof buffer)) > 0)
    resized = resized || std::memchr(buffer, kResizeByte, static_cast<std::size_t>(n)) != nullptr;
  return resized;
}

bool TerminalSignals::TakeContinued() {
  if (continued == 0) return false;
  continued = 0;
  return true;
}

void TerminalSignals::SetRestoreBytes(std::string_view bytes) {
  Hold hold;
  std::size_t length = std::min(bytes.size(), sizeof restoreBytes);
  std::memcpy(restoreBytes, bytes.data(), length);
  restoreLength = length;
}

void TerminalSignals::SetHandedOver(bool on) {
  Hold hold;
  handedOver = on ? 1 : 0;
  if (on) continued = 0;
}

TerminalSignals::Hold::Hold() {
  sigset_t set = HeldSet();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

TerminalSignals::Hold::~Hold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace wkup
