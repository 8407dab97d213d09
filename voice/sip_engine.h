// The call engine of the sip backend.
#pragma once

#include <memory>

#include "voice/call_engine.h"
#include "voice/settings.h"

namespace wkup::voice {

std::unique_ptr<CallEngine> MakeSipEngine(const Settings& settings);

}  // namespace wkup::voice
