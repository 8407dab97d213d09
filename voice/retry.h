// Later attempts of an unanswered call, made by a detached process so
// that the call run goes on at once.
#pragma once

#include <functional>

#include "voice/call_log.h"
#include "voice/outcome.h"

namespace wkup::voice {

using Attempt = std::function<CallResult()>;

// "attempt 2 of 4: busy (486 Busy Here)".
std::string AttemptEvent(int number, int total, const CallResult& result);

// Attempts 2 to retries + 1, seconds apart, until one is answered; each
// logged, and a last line when none was.
void RunRetries(int retries, int seconds, const CallLog& log, const Attempt& attempt);

// Runs RunRetries in a new session, detached from the caller (double fork,
// standard streams on /dev/null, no other file left open); returns at once.
void ScheduleRetries(int retries, int seconds, CallLog log, const Attempt& attempt);

}  // namespace wkup::voice
