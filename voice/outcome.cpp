#include "voice/outcome.h"

namespace wkup::voice {

std::string Describe(const CallResult& result, bool keyPressed) {
  std::string word;
  switch (result.outcome) {
    case Outcome::Answered: word = "answered"; break;
    case Outcome::Busy: word = "busy"; break;
    case Outcome::NoAnswer: word = "no answer"; break;
    case Outcome::Failed: word = "failed"; break;
  }
  std::string text = result.detail.empty() ? word : word + " (" + result.detail + ")";
  return keyPressed ? text + ", key pressed" : text;
}

std::string AttemptEvent(int number, int total, const CallResult& result, bool keyPressed) {
  return "attempt " + std::to_string(number) + " of " + std::to_string(total) + ": " +
         Describe(result, keyPressed);
}

}  // namespace wkup::voice
