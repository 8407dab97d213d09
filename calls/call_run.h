// The unattended call run.
#pragma once

#include <string>
#include <vector>

namespace wkup {

// Looks for any record due at the time of CallKey; ends the program.
[[noreturn]] void FindDueRecord();
// Starts the voice program once for every live due record (an order dated
// for another day, records/order_plans.h, is not due); ends the program.
[[noreturn]] void PlaceCalls();

struct CommandOutcome {
  bool ok = true;
  std::string reason;  // why it failed, when it did
};

// Starts program with the arguments directly (no command interpreter) and
// waits for it to end, at most G.CommandBound (kCommandBound), after which
// it is ended. Its output goes to standard output.
CommandOutcome RunCommand(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace wkup
