#include "console/terminal_backend.h"

#include <unistd.h>

namespace wkup {

bool HaveTerminal() { return isatty(0) && isatty(1); }

std::unique_ptr<Backend> MakeTerminalBackend() { return nullptr; }

}  // namespace wkup
