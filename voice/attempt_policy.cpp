#include "voice/attempt_policy.h"

#include <algorithm>

#include "base/local_time.h"
#include "base/message_name.h"

namespace wkup::voice {

namespace {

const CallResult kInterrupted{Outcome::Failed, "interrupted: the dialer ended during the call"};
const CallResult kNotAcknowledged{Outcome::NoAnswer, "not acknowledged"};

std::string Minutes(std::time_t seconds) {
  std::time_t minutes = seconds / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

int Attempts(const AttemptRules& rules) { return rules.retries + 1; }

// "attempt N of M": M the attempts the settings allow, or the attempts made
// when retries was lowered since.
std::string AttemptLine(const CallJob& job, const AttemptRules& rules, const CallResult& result, bool key) {
  return AttemptEvent(job.started, std::max(Attempts(rules), job.started), result, key);
}

Decision Ending(const CallJob& job, std::string text, Priority priority, bool missed) {
  Decision decision;
  decision.next = Decision::Next::End;
  decision.job = job;
  decision.end = std::move(text);
  decision.priority = priority;
  decision.missed = missed;
  return decision;
}

// Every attempt made: "not answered after 3 attempts", or "not acknowledged"
// when the last was answered without a key.
Decision Exhausted(const CallJob& job) {
  bool silent = job.last == Describe(kNotAcknowledged);
  return Ending(job,
                std::string(silent ? "not acknowledged" : "not answered") + " after " + std::to_string(job.ended) +
                    (job.ended == 1 ? " attempt" : " attempts"),
                Priority::Warning, true);
}

Decision Waiting(const CallJob& job, std::time_t until, bool save) {
  Decision decision;
  decision.job = job;
  decision.until = until;
  decision.save = save;
  return decision;
}

// The call waits for reason, which calls.log hears once.
Decision Held(const CallJob& job, const std::string& reason, std::time_t until) {
  Decision decision = Waiting(job, until, false);
  if (job.waiting != reason) {
    decision.log.push_back("waiting: " + reason);
    decision.job.waiting = reason;
    decision.save = true;
  }
  return decision;
}

// An attempt's outcome logged; the call ends, or its next attempt waits for next.
Decision AfterAttempt(const CallJob& job, const AttemptRules& rules, const CallResult& result, bool key,
                      std::time_t next) {
  std::string line = AttemptLine(job, rules, result, key);
  CallJob after = job;
  after.ended = job.started;
  after.last = Describe(result, key);
  Decision decision;
  if (result.outcome == Outcome::Answered)
    decision = Ending(after, key ? "acknowledged" : "answered", Priority::Info, false);
  else if (after.ended >= Attempts(rules))
    decision = Exhausted(after);
  else {
    after.next = next;
    decision = Waiting(after, next, true);
  }
  decision.log.insert(decision.log.begin(), line);
  return decision;
}

Decision Snoozed(const CallJob& job, const AttemptRules& rules, const CallResult& result, std::time_t now) {
  std::time_t again = now + static_cast<std::time_t>(rules.snoozeMinutes) * rules.snoozeMinuteSeconds;
  CallJob after = job;
  after.snoozes += 1;
  after.started = 0;
  after.ended = 0;
  after.due = again;
  after.next = again;
  after.last = "snoozed";
  after.waiting.clear();
  Decision decision = Waiting(after, again, true);
  decision.log = {AttemptLine(job, rules, result, false) + ", snoozed",
                  "snoozed: called again at " + LocalTimeText(again, "%H:%M:%S")};
  return decision;
}

Decision Look(const CallJob& job, const AttemptRules& rules, const Happening& what, std::time_t now) {
  switch (what.order) {
    case OrderLook::Unreadable:
      return Ending(job, "failed (cannot read the orders: " + what.orderFailure + ")", Priority::Error, true);
    case OrderLook::Gone:
      return Ending(job, "cancelled (no live order for this number at " + MessageTimeText(job.message) + ")",
                    Priority::Notice, false);
    case OrderLook::Live: break;
  }
  // retries lowered since the last attempt: none is left.
  if (job.ended > 0 && job.ended >= Attempts(rules)) return Exhausted(job);
  if (PastLate(job, rules, now)) {
    // Kept waiting, the call ends with what kept it: a setting, a program or the network to mend.
    const std::string& cause = what.reason.empty() ? job.waiting : what.reason;
    return Ending(job,
                  "missed (" + Minutes(now - PlannedAt(job)) + " late" + (cause.empty() ? "" : "; " + cause) + ")",
                  cause.empty() ? Priority::Warning : Priority::Error, true);
  }
  if (!what.reason.empty()) return Held(job, what.reason, now);
  Decision decision;
  decision.next = Decision::Next::Place;
  decision.job = job;
  decision.job.started += 1;
  decision.job.lastStart = now;
  decision.job.waiting.clear();
  return decision;
}

}  // namespace

AttemptRules RulesFor(const Settings& settings, std::chrono::seconds pause, std::chrono::seconds snoozeMinute) {
  AttemptRules rules;
  rules.retries = settings.retries;
  rules.retrySeconds = settings.retrySeconds;
  rules.latestOnTime = LatestOnTime(settings);
  rules.snoozeMinutes = settings.snoozeMinutes;
  rules.snoozeLimit = settings.snoozeLimit;
  rules.snoozeMinuteSeconds = snoozeMinute.count();
  rules.pause = std::max<std::time_t>(1, pause.count());
  return rules;
}

std::time_t PlannedAt(const CallJob& job) { return job.started == 0 ? job.due.value_or(job.handed) : job.next; }

bool PastLate(const CallJob& job, const AttemptRules& rules, std::time_t now) {
  return now - PlannedAt(job) > rules.latestOnTime;
}

Decision Decide(const CallJob& job, const AttemptRules& rules, const Happening& what, std::time_t now) {
  switch (what.kind) {
    case Happening::Kind::Look: return Look(job, rules, what, now);
    case Happening::Kind::Ended:
      return AfterAttempt(job, rules, what.result, what.keyPressed, now + rules.retrySeconds);
    case Happening::Kind::Interrupted:
      // Counted as made; the next waits from the interrupted one's start.
      return AfterAttempt(job, rules, kInterrupted, false, std::max(now, job.lastStart + rules.retrySeconds));
    case Happening::Kind::Snoozed: return Snoozed(job, rules, what.result, now);
    case Happening::Kind::NotDialled: {
      CallJob uncounted = job;
      uncounted.started = job.ended;
      Decision decision = Held(uncounted, what.reason, now + rules.undialledPause);
      decision.save = true;
      return decision;
    }
    case Happening::Kind::Blocked: return Held(job, what.reason, now);
    case Happening::Kind::Kept: return Held(job, what.reason, now + rules.pause);
  }
  return Waiting(job, now, false);
}

}  // namespace wkup::voice
