// Runs the whole program in-process on a headless console, so that tests can
// start real processes of it without a terminal.
//   wkup_headless [--type TEXT | --key CODE | --dump]... [--] ARGUMENT...
// --type queues the characters of TEXT, --key one KeyCode (13 Enter, -59 F1);
// --dump prints the 25 screen rows to standard output at the end. The exit
// status and the reason line are those of the program.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "console/console.h"
#include "tests/support/headless_backend.h"

namespace {

struct Options {
  bool dump = false;
  std::vector<std::string> arguments;
};

Options ParseOptions(int argc, char** argv, wkup::HeadlessBackend& backend) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option == "--dump") {
      options.dump = true;
    } else if (option == "--type" && i + 1 < argc) {
      backend.Type(argv[++i]);
    } else if (option == "--key" && i + 1 < argc) {
      backend.Key(static_cast<int16_t>(std::atoi(argv[++i])));
    } else {
      break;
    }
  }
  options.arguments.assign(argv + i, argv + argc);
  return options;
}

void DumpScreen(const wkup::Console& console) {
  for (int row = 1; row <= wkup::kRows; ++row) std::printf("%s\n", console.TextAt(row, 1, wkup::kColumns).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  wkup::HeadlessBackend backend;
  Options options = ParseOptions(argc, argv, backend);
  wkup::Console console(backend);
  wkup::RunResult result = wkup::RunProgram(console, options.arguments);
  if (options.dump) DumpScreen(console);
  wkup::SetCurrentConsole(nullptr);
  if (!result.reason.empty()) std::fprintf(stderr, "%s\n", result.reason.c_str());
  return result.exitCode;
}
