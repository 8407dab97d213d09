#include "voice/escalation_policy.h"

#include <algorithm>
#include <tuple>

#include "base/local_time.h"

namespace wkup::voice {

namespace {

const std::string kNobody = "escalation: nobody acknowledged";

void WakeAt(std::time_t& wake, std::time_t at) {
  if (wake == 0 || at < wake) wake = at;
}

// The missed calls in the order the desk hears of them: the first missed first.
std::vector<const PendingEscalation*> InTurn(const std::vector<PendingEscalation>& waiting) {
  std::vector<const PendingEscalation*> ordered;
  for (const PendingEscalation& escalation : waiting) ordered.push_back(&escalation);
  std::stable_sort(ordered.begin(), ordered.end(), [](const PendingEscalation* a, const PendingEscalation* b) {
    return std::tie(a->since, a->id) < std::tie(b->since, b->id);
  });
  return ordered;
}

}  // namespace

DeskRules DeskRulesFor(const Settings& settings, std::chrono::seconds roundPause) {
  DeskRules rules;
  rules.numbers = std::max<size_t>(1, settings.escalate.size());
  rules.rounds = settings.escalateRounds;
  rules.busyRetry = settings.escalateRetrySeconds;
  rules.roundPause = roundPause.count();
  return rules;
}

DeskPlan PlanDeskCalls(const std::vector<PendingEscalation>& waiting, const std::vector<DeskLine>& lines,
                       const DeskRules& rules, std::time_t now, int most) {
  DeskPlan plan;
  const std::vector<const PendingEscalation*> ordered = InTurn(waiting);
  for (size_t desk = 0; desk < rules.numbers; ++desk) {
    const DeskLine line = desk < lines.size() ? lines[desk] : DeskLine{};
    DeskCall call{desk, {}};
    for (const PendingEscalation* escalation : ordered) {
      if (escalation->next != desk) continue;
      std::time_t at = std::max(escalation->notBefore, line.notBefore);
      if (at > now) {
        if (!line.inCall) WakeAt(plan.wake, at);  // a call that ends wakes the dialer anyway
        continue;
      }
      if (!line.inCall && call.ids.size() < rules.mostPerCall) call.ids.push_back(escalation->id);
    }
    if (!call.ids.empty() && static_cast<int>(plan.calls.size()) < most) plan.calls.push_back(std::move(call));
  }
  return plan;
}

int DeskChannels(const ChannelLoad& load, std::time_t now, std::time_t holdSeconds) {
  auto wanted = std::count_if(load.guestsDue.begin(), load.guestsDue.end(),
                              [&](std::time_t due) { return due <= now + holdSeconds; });
  return std::max(0, load.channels - load.inProgress - static_cast<int>(wanted));
}

DeskStep AfterDeskCall(const PendingEscalation& escalation, const std::string& number, const DeskRules& rules,
                       const DeskResult& what, std::time_t now) {
  DeskStep step{false, escalation, {}};
  const CallResult& result = what.result;
  if (!what.dialled) {
    // It cost nothing: the same number again once calls leave.
    step.log = {"escalation: " + number + " not dialled (" + result.detail + ")"};
    return step;
  }
  if (result.outcome == Outcome::Answered) {
    step.ended = true;
    step.log = {"escalation: acknowledged by " + number};
    return step;
  }
  std::string line = "escalation: " + number + " " + Describe(result);
  PendingEscalation& after = step.escalation;
  if (result.outcome == Outcome::Busy && escalation.busy + 1 < rules.busyCalls) {
    after.busy = escalation.busy + 1;
    step.log = {line + ": called again at " + LocalTimeText(now + rules.busyRetry, "%H:%M:%S")};
    return step;
  }
  if (result.outcome == Outcome::Busy) line += ", " + std::to_string(rules.busyCalls) + " times in a row";
  step.log = {line};
  after.busy = 0;
  after.notBefore = now;
  if (++after.next < rules.numbers) return step;
  after.next = 0;
  if (++after.round > rules.rounds) {
    step.ended = true;
    step.log.push_back(kNobody);
    return step;
  }
  after.notBefore = now + rules.roundPause;
  return step;
}

std::time_t LineFreeAt(const DeskRules& rules, const DeskResult& what, std::time_t now) {
  if (!what.dialled) return now + 1;
  return what.result.outcome == Outcome::Busy ? now + rules.busyRetry : now;
}

DeskStep TakeUp(const PendingEscalation& escalation, const DeskRules& rules) {
  DeskStep step{false, escalation, {"escalation: taken up again after the dialer ended"}};
  // A dialer with fewer desk numbers than the one before starts the round again.
  if (escalation.next >= rules.numbers) {
    step.escalation.next = 0;
    step.escalation.busy = 0;
  }
  if (escalation.round > rules.rounds) {
    step.ended = true;
    step.log.push_back(kNobody);
  }
  return step;
}

std::string CallingEvent(const PendingEscalation& escalation, const std::string& number, const DeskRules& rules) {
  return "escalation: calling " + number + " (round " + std::to_string(escalation.round) + " of " +
         std::to_string(rules.rounds) + ")";
}

}  // namespace wkup::voice
