// "zfax test NUMBER": one call placed now, in the foreground, each of its
// steps printed as it happens.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "voice/settings.h"

namespace wkup::voice {

// Calls number with the message for the present minute (made when
// missing), printing to out a line for each step: registration, dialling,
// ringing, answer, key, hang-up with its reason, and last the outcome.
// Returns 0 when the call was answered (with acknowledge, acknowledged),
// 1 otherwise. Fails when no call can be placed at all.
// escalate: the call a desk number gets for a call that woke nobody, with
// a made-up guest, a key asked for.
int TestCall(const Settings& settings, const std::string& number, std::FILE* out, bool escalate = false);

// Answers the first call to the account within wait as self_service would
// (the rooms of self_service_numbers, through the registrar only), printing
// what the caller sends and is told; nothing is stored. 0 when a call came.
int TestAnswer(const Settings& settings, std::chrono::seconds wait, std::FILE* out);

}  // namespace wkup::voice
