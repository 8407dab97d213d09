// How one call attempt ended.
#pragma once

#include <string>

namespace wkup::voice {

enum class Outcome { Answered, Busy, NoAnswer, Failed };

struct CallResult {
  Outcome outcome = Outcome::Failed;
  std::string detail;  // SIP status, duration or reason
};

// "answered (8 s)", "busy (486 Busy Here)", "no answer (...)", "failed (...)";
// with keyPressed "answered (8 s), key pressed".
std::string Describe(const CallResult& result, bool keyPressed = false);

// "attempt 2 of 4: busy (486 Busy Here)".
std::string AttemptEvent(int number, int total, const CallResult& result, bool keyPressed = false);

}  // namespace wkup::voice
