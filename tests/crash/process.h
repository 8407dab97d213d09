// Programs started by the crash and concurrency tests, through the one
// child-process module: input and output are the test's own.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "base/subprocess.h"

namespace wkup::testing {

inline SubprocessOptions TestProgramOptions() {
  SubprocessOptions options;
  options.output = SubprocessOptions::Output::Inherit;
  options.inputFromNull = false;
  options.searchPath = false;
  return options;
}

inline std::vector<std::string> Argv(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// A program started in the current directory with the arguments.
class TestProgram : public Subprocess {
 public:
  TestProgram(const std::string& program, const std::vector<std::string>& arguments)
      : Subprocess(Argv(program, arguments), TestProgramOptions()) {}
  void Kill() {
    Signal(SIGKILL);
    Wait();
  }
  bool Succeeded() { return wkup::Succeeded(Wait()); }
};

}  // namespace wkup::testing
