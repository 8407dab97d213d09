// The sip backend for a single call: the SIP engine started for it alone.
#pragma once

#include <filesystem>
#include <string>

#include "voice/outcome.h"
#include "voice/settings.h"

namespace wkup::voice {

// text with every appearance of secret replaced by "****".
std::string MaskSecret(std::string text, const std::string& secret);

// Calls number, playing the message file settings.plays times. Fails only
// when no call can be placed at all (baresip missing, registration
// refused).
CallResult PlaceSipCall(const Settings& settings, const std::filesystem::path& message,
                        const std::string& number);

}  // namespace wkup::voice
