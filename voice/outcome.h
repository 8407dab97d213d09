// How one call attempt ended.
#pragma once

#include <string>

namespace wkup::voice {

enum class Outcome { Answered, Busy, NoAnswer, Failed, HandedOn };

struct CallResult {
  Outcome outcome = Outcome::Failed;
  std::string detail;  // SIP status, duration or reason
};

// "answered (8 s)", "busy (486 Busy Here)", "no answer (...)", "failed (...)".
std::string Describe(const CallResult& result);

// "attempt 2 of 4: busy (486 Busy Here)".
std::string AttemptEvent(int number, int total, const CallResult& result);

}  // namespace wkup::voice
