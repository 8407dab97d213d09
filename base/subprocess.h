// Child processes: the one way the programs start another program. A child
// is started directly from an argument vector (never through a shell), its
// end is waited for with a bound, and how it ended is worded by
// DescribeStatus everywhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace wkup {

struct SubprocessOptions {
  // Capture: standard output and error go into a pipe read through
  // ReadSome/ReadAll. Inherit: they are the caller's own.
  enum class Output { Capture, Inherit };
  Output output = Output::Capture;
  // Standard input from /dev/null; otherwise the caller's own.
  bool inputFromNull = true;
  // A new session (and process group) of its own.
  bool newSession = false;
  // argv[0] is looked up in PATH when it holds no "/".
  bool searchPath = true;
  // "NAME=value" entries set in the child's environment, over this
  // process's own.
  std::vector<std::string> environment{};
};

// A started program. Killed (SIGKILL) and reaped when destroyed while
// still running, so that no child outlives its owner by accident.
class Subprocess {
 public:
  // Fails (Failure of kind Io) when the program cannot be started.
  explicit Subprocess(const std::vector<std::string>& argv, SubprocessOptions options = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Name() const { return name_; }

  // Captured output that arrives within timeout; "" at its end or on
  // timeout (see AtEnd). A negative timeout waits without bound.
  std::string ReadSome(std::chrono::milliseconds timeout);
  bool AtEnd() const { return outputFd_ < 0; }
  // The captured output to its end.
  std::string ReadAll();

  void Signal(int signal) const;
  // Waits for the end; returns the wait status.
  int Wait();
  // Waits at most timeout; true when the program ended.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Waits at most bound; a program still running then gets SIGTERM and,
  // grace later, SIGKILL. Returns the wait status; TimedOut tells whether
  // the program was ended that way.
  int WaitBounded(std::chrono::milliseconds bound, std::chrono::milliseconds grace = std::chrono::seconds(5));
  bool TimedOut() const { return timedOut_; }
  bool Ended() const { return ended_; }
  int Status() const { return status_; }

 private:
  void CloseOutput();
  pid_t pid_ = -1;
  std::string name_;
  int outputFd_ = -1;
  int status_ = 0;
  bool ended_ = false;
  bool timedOut_ = false;
  bool newSession_ = false;
};

// Starts a process that outlives this one and is never its to reap: a
// double fork into a new session, standard streams on /dev/null, no other
// descriptor left open, default signal actions and an empty signal mask.
// Runs body there and exits with what it returns; returns once the
// process is on its own.
void StartDetached(const std::function<int()>& body);
// The same, running program (a path) with argv; fails naming the program
// when it cannot be run.
void StartDetached(const std::string& program, const std::vector<std::string>& argv);

// How a program ended, after its name: "exited with status 3", "was ended
// by signal 9 (Killed)".
std::string DescribeStatus(int status);
// Exited with status 0.
bool Succeeded(int status);

// Runs argv to its end within bound, its output captured; fails naming the
// program, how it ended and the last line of its output unless it exits
// with status 0. A program that outlasts bound is ended and fails as
// "NAME took longer than N s".
// checkStop, when given, is called at least every 100 ms while the program
// runs; a failure it throws ends the program (SIGKILL) and passes on.
// environment as SubprocessOptions::environment.
void RunToSuccess(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
                  const std::function<void()>& checkStop = {}, const std::vector<std::string>& environment = {});

}  // namespace wkup
