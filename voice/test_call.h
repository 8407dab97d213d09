// "zfax test NUMBER": one call placed now, in the foreground, each of its
// steps printed as it happens.
#pragma once

#include <cstdio>
#include <string>

#include "voice/settings.h"

namespace wkup::voice {

// Calls number with the message for the present minute (made when
// missing), printing to out a line for each step: registration, dialling,
// ringing, answer, key, hang-up with its reason, and last the outcome.
// Returns 0 when the call was answered (with acknowledge, acknowledged),
// 1 otherwise. Fails when no call can be placed at all.
int TestCall(const Settings& settings, const std::string& number, std::FILE* out);

}  // namespace wkup::voice
