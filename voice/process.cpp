#include "voice/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/failure.h"
#include "voice/stop_signals.h"

extern char** environ;

namespace wkup::voice {

namespace {

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::string LastLine(const std::string& output) {
  size_t end = output.find_last_not_of("\r\n ");
  if (end == std::string::npos) return "";
  size_t start = output.find_last_of("\r\n", end);
  start = (start == std::string::npos) ? 0 : start + 1;
  return output.substr(start, end - start + 1);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) FailErrno("cannot make a pipe");
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int err = posix_spawnp(&pid_, args[0], actions.get(), nullptr, args.data(), environ);
  close(pipeFds[1]);
  if (err != 0) {
    close(pipeFds[0]);
    errno = err;
    FailErrno("cannot start " + argv[0]);
  }
  outputFd_ = pipeFds[0];
}

Child::~Child() {
  if (!ended_) {
    Signal(SIGKILL);
    Wait();
  }
  CloseOutput();
}

void Child::CloseOutput() {
  if (outputFd_ >= 0) close(outputFd_);
  outputFd_ = -1;
}

std::string Child::ReadSome(std::chrono::milliseconds timeout) {
  if (outputFd_ < 0) return "";
  pollfd waitFor{outputFd_, POLLIN, 0};
  int ready = poll(&waitFor, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return "";
  char buffer[4096];
  ssize_t got = read(outputFd_, buffer, sizeof buffer);
  if (got <= 0) {
    CloseOutput();
    return "";
  }
  return std::string(buffer, static_cast<size_t>(got));
}

std::string Child::ReadAll() {
  std::string output;
  while (!AtEnd()) output += ReadSome(std::chrono::milliseconds(-1));
  return output;
}

void Child::Signal(int signal) const {
  if (!ended_ && pid_ > 0) kill(pid_, signal);
}

int Child::Wait() {
  while (!ended_) {
    if (waitpid(pid_, &status_, 0) == pid_) ended_ = true;
    else if (errno != EINTR) FailErrno("cannot wait for a program");
  }
  return status_;
}

bool Child::WaitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ended_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    else if (std::chrono::steady_clock::now() >= deadline) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string DescribeStatus(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

void RunProgram(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  Child child(argv);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!child.AtEnd()) {
    output += child.ReadSome(std::chrono::milliseconds(200));
    bool late = std::chrono::steady_clock::now() > deadline;
    if (!late && StopSignal() == 0) continue;
    child.Signal(SIGKILL);
    child.Wait();
    CheckStop();
    Fail(FailureKind::Io, argv[0] + " did not end within " + std::to_string(limit.count()) + " s");
  }
  int status = child.Wait();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string reason = argv[0] + " failed (" + DescribeStatus(status) + ")";
  std::string last = LastLine(output);
  if (!last.empty()) reason += ": " + last;
  Fail(FailureKind::Io, reason);
}

}  // namespace wkup::voice
