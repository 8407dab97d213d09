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

}  // namespace wkup::voice
