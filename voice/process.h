// Programs started directly with an argument vector: no shell anywhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace wkup::voice {

// A started program: standard input from /dev/null, standard output and
// error into a pipe read by the parent. Killed and reaped when destroyed
// while still running.
class Child {
 public:
  // Fails when the program cannot be started (PATH is searched).
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Output read within timeout; "" at end of output or on timeout
  // (see AtEnd).
  std::string ReadSome(std::chrono::milliseconds timeout);
  bool AtEnd() const { return outputFd_ < 0; }
  // All the output to its end.
  std::string ReadAll();

  void Signal(int signal) const;
  // Waits for the end; returns the wait status.
  int Wait();
  // Waits at most timeout; true when the program ended.
  bool WaitFor(std::chrono::milliseconds timeout);
  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int outputFd_ = -1;
  int status_ = 0;
  bool ended_ = false;
  void CloseOutput();
};

// "exit status N" or "signal N".
std::string DescribeStatus(int status);

// Runs argv to its end; fails naming the program, how it ended and its
// last line of output unless it exits with status 0. A program still
// running after limit, or when a stop signal arrives, is killed.
void RunProgram(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace wkup::voice
