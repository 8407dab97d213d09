#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/failure.h"
#include "base/text.h"

extern char** environ;

namespace wkup {

namespace {

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// This process's environment with the "NAME=value" entries of changes set
// over it; the strings stay in changes and environ.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<char*> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name(*entry, std::strcspn(*entry, "="));
    bool replaced = false;
    for (const std::string& change : changes)
      replaced = replaced || (change.size() > name.size() && change.compare(0, name.size(), name) == 0 &&
                              change[name.size()] == '=');
    if (!replaced) out.push_back(*entry);
  }
  for (const std::string& change : changes) out.push_back(const_cast<char*>(change.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the detached process: standard streams on /dev/null, every other
// descriptor but keep closed, the signals as a new program finds them.
void Detach(int keep) {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (null > 2 && null != keep) close(null);
  }
  if (keep < 3) {
    close_range(3, ~0u, 0);
  } else {
    if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
  }
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Forks twice: body runs in the grandchild, in a session of its own, with
// report (a descriptor, or -1) left open; returns once the middle process
// ended.
void ForkDetached(int report, const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t middle = fork();
  if (middle < 0) FailErrno("cannot start a process");
  if (middle == 0) {
    setsid();
    pid_t detached = fork();
    if (detached != 0) _exit(detached < 0 ? 1 : 0);  // the session leader goes; the other stays
    Detach(report);
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!Succeeded(status))
    Fail(FailureKind::Io, "cannot start a process: the first fork " + DescribeStatus(status));
}

}  // namespace

void StartDetached(const std::function<int()>& body) { ForkDetached(-1, body); }

void StartDetached(const std::string& program, const std::vector<std::string>& argv) {
  if (program.empty() || argv.empty()) Fail(FailureKind::InvalidArgument, "no program to start");
  // exec's failure comes back through a pipe that a successful exec closes.
  int pipeFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) FailErrno("cannot make a pipe");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int report = pipeFds[1];
  try {
    ForkDetached(report, [&] {
      execv(program.c_str(), args.data());
      int error = errno;
      ssize_t written = write(report, &error, sizeof error);
      (void)written;
      return 127;
    });
  } catch (const Failure&) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw;
  }
  close(pipeFds[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(pipeFds[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(pipeFds[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    errno = error;
    FailErrno("cannot run " + program);
  }
}

Subprocess::Subprocess(const std::vector<std::string>& argv, SubprocessOptions options)
    : newSession_(options.newSession) {
  if (argv.empty() || argv[0].empty()) Fail(FailureKind::InvalidArgument, "no program to start");
  name_ = BaseName(argv[0]);
  int pipeFds[2] = {-1, -1};
  const bool capture = options.output == SubprocessOptions::Output::Capture;
  if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) FailErrno("cannot make a pipe");
  SpawnActions actions;
  if (options.inputFromNull) posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], 2);
  }
  SpawnAttributes attributes;
  // A child starts with the default signal actions and an empty mask,
  // whatever this process ignores or blocks.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(attributes.get(), &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment = ChildEnvironment(options.environment);
  std::fflush(nullptr);
  int err = options.searchPath
                ? posix_spawnp(&pid_, args[0], actions.get(), attributes.get(), args.data(), environment.data())
                : posix_spawn(&pid_, args[0], actions.get(), attributes.get(), args.data(), environment.data());
  if (capture) close(pipeFds[1]);
  if (err != 0) {
    if (capture) close(pipeFds[0]);
    pid_ = -1;
    errno = err;
    FailErrno("cannot start " + argv[0]);
  }
  outputFd_ = capture ? pipeFds[0] : -1;
}

Subprocess::~Subprocess() {
  if (!ended_ && pid_ > 0) {
    Signal(SIGKILL);
    try {
      Wait();
    } catch (const Failure&) {
    }
  }
  CloseOutput();
}

void Subprocess::CloseOutput() {
  if (outputFd_ >= 0) close(outputFd_);
  outputFd_ = -1;
}

std::string Subprocess::ReadSome(std::chrono::milliseconds timeout) {
  if (outputFd_ < 0) return "";
  pollfd waitFor{outputFd_, POLLIN, 0};
  int ready = poll(&waitFor, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno == EINTR) return "";
  if (ready == 0) return "";
  char buffer[4096];
  ssize_t got = read(outputFd_, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return "";
  if (got <= 0) {
    CloseOutput();
    return "";
  }
  return std::string(buffer, static_cast<std::size_t>(got));
}

std::string Subprocess::ReadAll() {
  std::string output;
  while (!AtEnd()) output += ReadSome(std::chrono::milliseconds(-1));
  return output;
}

void Subprocess::Signal(int signal) const {
  if (ended_ || pid_ <= 0) return;
  // A child in a session of its own is ended with everything it started.
  if (newSession_ && kill(-pid_, signal) == 0) return;
  kill(pid_, signal);
}

int Subprocess::Wait() {
  while (!ended_) {
    if (waitpid(pid_, &status_, 0) == pid_)
      ended_ = true;
    else if (errno != EINTR)
      FailErrno("cannot wait for " + name_);
  }
  return status_;
}

bool Subprocess::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A pidfd becomes readable when the child ends: the wait costs no polling.
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  auto pause = std::chrono::milliseconds(1);
  while (!ended_) {
    pid_t got = waitpid(pid_, &status_, WNOHANG);
    if (got == pid_) {
      ended_ = true;
      break;
    }
    if (got < 0 && errno != EINTR) {
      if (pidFd >= 0) close(pidFd);
      FailErrno("cannot wait for " + name_);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidFd >= 0) {
      pollfd end{pidFd, POLLIN, 0};
      poll(&end, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    } else {
      std::this_thread::sleep_for(std::min(pause, left));
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
  }
  if (pidFd >= 0) close(pidFd);
  return ended_;
}

int Subprocess::WaitBounded(std::chrono::milliseconds bound, std::chrono::milliseconds grace) {
  if (WaitFor(bound)) return status_;
  timedOut_ = true;
  Signal(SIGTERM);
  if (WaitFor(grace)) return status_;
  Signal(SIGKILL);
  return Wait();
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    return "was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  }
  return "ended with wait status " + std::to_string(status);
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void RunToSuccess(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
                  const std::function<void()>& checkStop, const std::vector<std::string>& environment) {
  // How often checkStop is asked while the program runs.
  constexpr std::chrono::milliseconds kStopCheckPeriod{100};
  SubprocessOptions options;
  options.environment = environment;
  Subprocess child(argv, options);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string output;
  while (!child.AtEnd() && std::chrono::steady_clock::now() < deadline) {
    if (checkStop) checkStop();  // a failure here ends the child as it unwinds
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (checkStop) left = std::min(left, kStopCheckPeriod);
    output += child.ReadSome(std::max(left, std::chrono::milliseconds(1)));
  }
  if (checkStop) checkStop();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  int status = child.WaitBounded(std::max(left, std::chrono::milliseconds(0)));
  if (child.TimedOut()) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    Fail(FailureKind::Io, child.Name() + " took longer than " + std::to_string(seconds) + " s");
  }
  if (Succeeded(status)) return;
  std::string reason = child.Name() + " " + DescribeStatus(status);
  std::string last = LastLine(output);
  if (!last.empty()) reason += ": " + last;
  Fail(FailureKind::Io, reason);
}

}  // namespace wkup
