#include "voice/escalation.h"

#include "base/cp437.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "voice/message.h"

namespace wkup::voice {

std::string EscalationText(const std::string& name, const std::string& number, const std::string& time,
                           const std::string& address) {
  std::string spokenNumber;
  for (char c : number)
    if (c >= '0' && c <= '9') spokenNumber += std::string(spokenNumber.empty() ? "" : " ") + c;
  std::string hhmm = time.size() == 5 ? time.substr(0, 2) + time.substr(3, 2) : time;
  std::optional<ClockTime> clock = ParseClockTime(hhmm);
  std::string text = "Wake-up call not answered: " + Cp437ToUtf8(name.empty() ? "no name" : name) + ", number " +
                     spokenNumber + ", wake-up time " + (clock ? ClockTimeWords(*clock) : time);
  if (!address.empty()) text += ", " + Cp437ToUtf8(address);
  return text + ". Please press any key on your telephone.";
}

void Escalations::Start(CallLog log, const std::string& text) {
  if (settings_.escalate.empty()) return;
  Escalation escalation{std::move(log), {}, 0, 1};
  try {
    escalation.message = EnsurePrompt(settings_, text);
  } catch (const Failure& failure) {
    escalation.log.Record(std::string("escalation: cannot make the message: ") + failure.what());
    return;
  }
  Place(std::move(escalation));
}

void Escalations::Place(Escalation escalation) {
  const std::string& number = settings_.escalate[escalation.next];
  escalation.log.Record("escalation: calling " + number + " (round " + std::to_string(escalation.round) + " of " +
                        std::to_string(settings_.escalateRounds) + ")");
  CallRequest request;
  request.id = nextId_();
  request.number = number;
  request.message = escalation.message;
  request.acknowledge = true;
  calls_.emplace(request.id, std::move(escalation));
  try {
    engine_.Begin(request);
  } catch (const Failure& failure) {
    Finished failed{request.id, {Outcome::Failed, failure.what()}, false};
    Ended(failed);
  }
}

void Escalations::Ended(const Finished& finished) {
  auto found = calls_.find(finished.id);
  if (found == calls_.end()) return;
  Escalation escalation = std::move(found->second);
  calls_.erase(found);
  const std::string& number = settings_.escalate[escalation.next];
  if (finished.result.outcome == Outcome::Answered) {
    escalation.log.Record("escalation: acknowledged by " + number);
    return;
  }
  escalation.log.Record("escalation: " + number + " " + Describe(finished.result));
  if (++escalation.next >= settings_.escalate.size()) {
    escalation.next = 0;
    if (++escalation.round > settings_.escalateRounds) {
      escalation.log.Record("escalation: nobody acknowledged");
      return;
    }
  }
  Place(std::move(escalation));
}

}  // namespace wkup::voice
