// The commands of the dialer's program (kDialerProgramName), the one with
// the SIP engine: `zfax dialer ...` and `zfax test ...`, which zfax execs.
#pragma once

#include <string>
#include <vector>

#include "voice/zfax.h"

namespace wkup::voice {

// For ZfaxHooks::dialerCommands.
int RunDialerProgramCommand(const std::string& program, const std::vector<std::string>& arguments,
                            const ZfaxHooks& hooks);

}  // namespace wkup::voice
