// Program start-up, the choice between the two uses, and ErrorTrap.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace wkup {

class Console;

struct RunResult {
  int exitCode = 0;
  std::string reason;  // one line for standard error, empty on a normal end
};

// The command tail: arguments joined with single blanks, leading blanks
// skipped, cut at a carriage return or zero byte, a to z made capitals.
std::string MakeCommandTail(const std::vector<std::string>& arguments);
// Runs the whole program on the console, with the current directory as the
// data directory. Every end, normal or failure, comes back here.
RunResult RunProgram(Console& console, const std::vector<std::string>& arguments);

}  // namespace wkup
