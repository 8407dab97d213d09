// The backend that draws the model on the user's terminal with ncursesw.
#pragma once

#include <memory>

#include "console/console.h"

namespace wkup {

// Whether standard input and standard output are both terminals.
bool HaveTerminal();

// Takes over the terminal; the destructor gives it back as it was. The
// terminal is also given back on SIGINT, SIGTERM and SIGHUP. For a terminal
// type that terminfo does not know, a backend that draws nothing and fails
// a key wait with that reason.
std::unique_ptr<ConsoleBackend> MakeTerminalBackend();

}  // namespace wkup
