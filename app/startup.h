// Program start-up, the choice between the two uses, and ErrorTrap.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wkup {

class Console;

struct RunResult {
  int exitCode = 0;
  std::string reason;  // one line for standard error, empty on a normal end
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitCallsFailed = 2;

// The command tail: arguments joined with single blanks, leading blanks
// skipped, cut at a carriage return or zero byte, a to z made capitals.
std::string MakeCommandTail(const std::vector<std::string>& arguments);
// The first line of config.dat's bytes; fails with EndOfFile when empty.
std::string ConfigLine(std::string_view bytes);
// The configuration line made a directory that ends in "/".
std::string ProgramDirFrom(std::string_view line);

// Runs the whole program on the console, with the current directory as the
// data directory. Every end, normal or failure, comes back here.
RunResult RunProgram(Console& console, const std::vector<std::string>& arguments);

}  // namespace wkup
