#include "voice/outcome.h"

namespace wkup::voice {

std::string Describe(const CallResult& result) {
  std::string word;
  switch (result.outcome) {
    case Outcome::Answered: word = "answered"; break;
    case Outcome::Busy: word = "busy"; break;
    case Outcome::NoAnswer: word = "no answer"; break;
    case Outcome::HandedOn: word = "handed on"; break;
    case Outcome::Failed: word = "failed"; break;
  }
  return result.detail.empty() ? word : word + " (" + result.detail + ")";
}

std::string AttemptEvent(int number, int total, const CallResult& result) {
  return "attempt " + std::to_string(number) + " of " + std::to_string(total) + ": " + Describe(result);
}

}  // namespace wkup::voice
