#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/std_streams.h"
#include "console/console.h"
#include "console/null_backend.h"
#include "console/terminal_backend.h"

#if defined(__SANITIZE_ADDRESS__)
// The terminal library keeps some of its allocations for the life of the
// process, also when it cannot set up a terminal; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtinfo.so\nleak:libncursesw.so\n"; }
#endif

int main(int argc, char** argv) {
  wkup::OpenClosedStandardStreams();
  // A write past the file-size limit fails with EFBIG and takes the failure
  // path (reason, temporary file removed, terminal given back) instead of
  // killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  wkup::RunResult result;
  {
    std::unique_ptr<wkup::ConsoleBackend> backend;
    if (wkup::HaveTerminal()) backend = wkup::MakeTerminalBackend();
    if (!backend) backend = std::make_unique<wkup::NullBackend>();
    wkup::Console console(*backend);
    result = wkup::RunProgram(console, arguments);
    wkup::SetCurrentConsole(nullptr);
  }  // the terminal is given back here, before the reason is written
  if (!result.reason.empty()) std::fprintf(stderr, "%s\n", result.reason.c_str());
  return result.exitCode;
}
