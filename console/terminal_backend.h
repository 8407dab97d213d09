// The backend that draws the model on the user's terminal with ncursesw.
#pragma once

#include <memory>

#include "console/console.h"

namespace wkup {

// Whether standard input and standard output are both terminals.
bool HaveTerminal();

// Takes over the terminal (also its "Alt sends Esc" mode, where the
// terminal reports it or is xterm, so that Alt combinations arrive as ESC
// and the key); the destructor clears the screen and gives the terminal back
// as it was, and writes there the text that KeepOnScreen kept. The terminal is
// also given back on SIGINT, SIGTERM, SIGHUP and SIGQUIT, and before a stop
// (SIGTSTP); after the continue it is taken again and drawn anew. HandOver
// gives it back for a command and the next drawing after TakeBack takes it
// again. For a terminal type that terminfo does not know, a backend that
// draws nothing and fails a key wait with that reason.
std::unique_ptr<ConsoleBackend> MakeTerminalBackend();

}  // namespace wkup
