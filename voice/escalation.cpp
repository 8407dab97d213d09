#include "voice/escalation.h"

#include "base/call_line.h"
#include "base/cp437.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "base/text.h"
#include "voice/message.h"
#include "voice/order_check.h"

namespace wkup::voice {

std::string EscalationText(const std::string& name, const std::string& number, const std::string& time,
                           const std::string& address) {
  std::string spokenNumber;
  for (char c : number)
    if (c >= '0' && c <= '9') spokenNumber += std::string(spokenNumber.empty() ? "" : " ") + c;
  std::string hhmm = time.size() == 5 ? time.substr(0, 2) + time.substr(3, 2) : time;
  std::optional<ClockTime> clock = ParseClockTime(hhmm);
  std::string text = "Wake-up call not answered: " + PlainSpeech(Cp437ToUtf8(name.empty() ? "no name" : name)) +
                     ", number " + spokenNumber + ", wake-up time " + (clock ? ClockTimeWords(*clock) : time);
  if (!address.empty()) text += ", " + PlainSpeech(Cp437ToUtf8(address));
  return text + ". Please press any key on your telephone.";
}

PendingEscalation EscalationFor(const CallJob& job) {
  std::string address;
  try {
    if (std::optional<CallOrder> order = FindLiveOrder(Trim(job.number), job.message))
      address = TrimRight(kAddressField.Of(order->record));
  } catch (const Failure&) {
    // The orders cannot be read: the desk hears the call without the address.
  }
  PendingEscalation escalation;
  escalation.id = job.id;
  escalation.message = job.message;
  escalation.number = job.number;
  escalation.name = job.name;
  escalation.text = EscalationText(job.name, Trim(job.number), MessageTimeText(job.message), address);
  return escalation;
}

void Escalations::Resume(const std::function<std::string()>& startEngine,
                         const std::function<void(const std::string&)>& report) {
  PendingEscalations pending = ReadEscalations(dataDir_);
  for (const PendingEscalations::Unreadable& bad : pending.bad) {
    // Nothing can be done with it, and left there it would start the dialer again and again.
    try {
      EndEscalation(dataDir_, bad.id);
      report(bad.what + "; removed");
    } catch (const Failure& failure) {
      report(bad.what + "; " + failure.what());
    }
  }
  for (const PendingEscalation& escalation : pending.escalations) {
    CallLog log(dataDir_ / kCallLogName, escalation.message, escalation.number);
    log.SetName(escalation.name);
    if (settings_.escalate.empty()) {
      Abandon(log, escalation, "escalate is not set");
      continue;
    }
    log.Record("escalation: taken up again after the dialer ended");
    if (std::string why = startEngine(); !why.empty())
      Abandon(log, escalation, why);
    else
      Start(log, escalation);
  }
}

void Escalations::Keep(const CallLog& log, const PendingEscalation& escalation) {
  try {
    SaveEscalation(dataDir_, escalation);
  } catch (const Failure& failure) {
    log.Record(std::string("escalation: cannot keep it in the spool: ") + failure.what());
  }
}

void Escalations::Start(CallLog log, const PendingEscalation& pending) {
  if (settings_.escalate.empty()) return;
  Escalation escalation{std::move(log), {}, pending};
  // A dialer with fewer desk numbers than the one before starts the round again.
  if (escalation.pending.next >= settings_.escalate.size()) escalation.pending.next = 0;
  if (escalation.pending.round > settings_.escalateRounds) {
    Finish(escalation, "escalation: nobody acknowledged");
    return;
  }
  try {
    escalation.message = messages_.Spoken(pending.text);
  } catch (const Failure& failure) {
    Finish(escalation, std::string("escalation: cannot make the message: ") + failure.what());
    return;
  }
  Place(std::move(escalation));
}

void Escalations::Abandon(const CallLog& log, const PendingEscalation& escalation, const std::string& why) {
  Finish({log, {}, escalation}, "escalation: failed (" + why + ")");
}

void Escalations::Finish(const Escalation& escalation, const std::string& event) {
  escalation.log.Record(event);
  try {
    EndEscalation(dataDir_, escalation.pending.id);
  } catch (const Failure& failure) {
    escalation.log.Record(std::string("escalation: ") + failure.what());
  }
}

void Escalations::Place(Escalation escalation) {
  const PendingEscalation& pending = escalation.pending;
  const std::string& number = settings_.escalate[pending.next];
  escalation.log.Record("escalation: calling " + number + " (round " + std::to_string(pending.round) + " of " +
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
  PendingEscalation& pending = escalation.pending;
  const std::string& number = settings_.escalate[pending.next];
  if (finished.result.outcome == Outcome::Answered) {
    Finish(escalation, "escalation: acknowledged by " + number);
    return;
  }
  escalation.log.Record("escalation: " + number + " " + Describe(finished.result));
  if (++pending.next >= settings_.escalate.size()) {
    pending.next = 0;
    if (++pending.round > settings_.escalateRounds) {
      Finish(escalation, "escalation: nobody acknowledged");
      return;
    }
  }
  Keep(escalation.log, pending);  // the number and round of the next call
  Place(std::move(escalation));
}

}  // namespace wkup::voice
