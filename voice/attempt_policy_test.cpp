#include "voice/attempt_policy.h"

#include <gtest/gtest.h>

#include "base/local_time.h"

namespace wkup::voice {
namespace {

using Next = Decision::Next;
using Kind = Happening::Kind;

constexpr std::time_t kNow = 1766300400;  // the wake-up time of the calls below
constexpr std::time_t kMinute = 60;

struct Row {
  const char* what;
  // The job as the dialer has it.
  int started = 0, ended = 0;
  std::time_t next = 0;       // seconds after kNow
  std::time_t lastStart = 0;  // seconds after kNow
  std::string last = "", waiting = "";
  int retries = 3;
  Happening happening{};
  std::time_t at = 0;  // seconds after kNow when it happens
  // The decision.
  Next decided = Next::Wait;
  std::vector<std::string> log{};
  std::string end = "";
  Priority priority = Priority::Info;
  bool missed = false;
  int startedAfter = -1, endedAfter = -1;  // -1: as before
  std::string waitingAfter = "";
  bool save = false;
  std::time_t until = 0;       // seconds after kNow; Wait
  std::time_t nextAfter = -1;  // seconds after kNow, -1: as before
};

Happening Look(OrderLook order = OrderLook::Live, std::string reason = "", std::string failure = "") {
  return {Kind::Look, {}, false, std::move(reason), order, std::move(failure)};
}
Happening Ended(Outcome outcome, std::string detail, bool key = false) {
  return {Kind::Ended, {outcome, std::move(detail)}, key};
}
Happening With(Kind kind, std::string reason = "") {
  return {kind, {Outcome::Answered, "fake"}, false, std::move(reason)};
}

const std::string kLost = "the registration of sip:desk@192.0.2.1 is lost since 06:58:00: 408 Request Timeout";
const std::string kNoEspeak = "cannot make the message: cannot start espeak-ng: No such file or directory";

// Every path of the rules: what the dialer logs, places, keeps waiting
// (until when) and ends (with which text, priority and report).
TEST(AttemptPolicyTest, EachHappeningGivesItsDecision) {
  const Row rows[] = {
      {.what = "due and its order live: placed, the attempt counted",
       .happening = Look(),
       .decided = Next::Place,
       .startedAfter = 1},
      {.what = "placing clears what it waited for",
       .waiting = kNoEspeak,
       .happening = Look(),
       .decided = Next::Place,
       .startedAfter = 1},
      {.what = "its order gone",
       .happening = Look(OrderLook::Gone),
       .decided = Next::End,
       .end = "cancelled (no live order for this number at 07:00)",
       .priority = Priority::Notice},
      {.what = "the orders unreadable",
       .happening = Look(OrderLook::Unreadable, "", "cannot open wkupinfo.dat: it is a symbolic link"),
       .decided = Next::End,
       .end = "failed (cannot read the orders: cannot open wkupinfo.dat: it is a symbolic link)",
       .priority = Priority::Error,
       .missed = true},
      {.what = "a first attempt 15 minutes 59 seconds late: still placed",
       .happening = Look(),
       .at = 15 * kMinute + 59,
       .decided = Next::Place,
       .startedAfter = 1},
      {.what = "a first attempt 16 minutes late",
       .happening = Look(),
       .at = 16 * kMinute,
       .decided = Next::End,
       .end = "missed (16 minutes late)",
       .priority = Priority::Warning,
       .missed = true},
      {.what = "a retry late by its own time",
       .started = 1,
       .ended = 1,
       .next = 60 * kMinute,
       .happening = Look(),
       .at = 76 * kMinute,
       .decided = Next::End,
       .end = "missed (16 minutes late)",
       .priority = Priority::Warning,
       .missed = true},
      {.what = "late while no call can leave: ends with why",
       .happening = Look(OrderLook::Live, kLost),
       .at = 16 * kMinute,
       .decided = Next::End,
       .end = "missed (16 minutes late; " + kLost + ")",
       .priority = Priority::Error,
       .missed = true},
      {.what = "late while its message could not be made: ends with why",
       .waiting = kNoEspeak,
       .happening = Look(),
       .at = 17 * kMinute,
       .decided = Next::End,
       .end = "missed (17 minutes late; " + kNoEspeak + ")",
       .priority = Priority::Error,
       .missed = true,
       .waitingAfter = kNoEspeak},
      {.what = "no call can leave: waits, the reason logged once",
       .happening = Look(OrderLook::Live, kLost),
       .decided = Next::Wait,
       .log = {"waiting: " + kLost},
       .waitingAfter = kLost,
       .save = true},
      {.what = "no call can leave, the same reason again: nothing new",
       .waiting = kLost,
       .happening = With(Kind::Blocked, kLost),
       .decided = Next::Wait,
       .waitingAfter = kLost},
      {.what = "its message cannot be made: looked at again later",
       .happening = With(Kind::Kept, kNoEspeak),
       .decided = Next::Wait,
       .log = {"waiting: " + kNoEspeak},
       .waitingAfter = kNoEspeak,
       .save = true,
       .until = 30},
      {.what = "retries lowered while it waited: ends, never \"attempt 3 of 1\"",
       .started = 2,
       .ended = 2,
       .last = "busy (486 Busy Here)",
       .retries = 0,
       .happening = Look(),
       .decided = Next::End,
       .end = "not answered after 2 attempts",
       .priority = Priority::Warning,
       .missed = true},
      {.what = "retries lowered after an answer without a key",
       .started = 2,
       .ended = 2,
       .last = "no answer (not acknowledged)",
       .retries = 1,
       .happening = Look(),
       .decided = Next::End,
       .end = "not acknowledged after 2 attempts",
       .priority = Priority::Warning,
       .missed = true},
      {.what = "busy with attempts left: the next retry_seconds later",
       .started = 1,
       .happening = Ended(Outcome::Busy, "486 Busy Here"),
       .at = 20,
       .decided = Next::Wait,
       .log = {"attempt 1 of 4: busy (486 Busy Here)"},
       .endedAfter = 1,
       .save = true,
       .until = 560,
       .nextAfter = 560},
      {.what = "answered",
       .started = 1,
       .happening = Ended(Outcome::Answered, "11 secs"),
       .decided = Next::End,
       .log = {"attempt 1 of 4: answered (11 secs)"},
       .end = "answered",
       .endedAfter = 1},
      {.what = "answered with a key",
       .started = 2,
       .ended = 1,
       .happening = Ended(Outcome::Answered, "3 s", true),
       .decided = Next::End,
       .log = {"attempt 2 of 4: answered (3 s), key pressed"},
       .end = "acknowledged",
       .endedAfter = 2},
      {.what = "the last attempt not answered",
       .started = 4,
       .ended = 3,
       .happening = Ended(Outcome::NoAnswer, "rang 30 s"),
       .decided = Next::End,
       .log = {"attempt 4 of 4: no answer (rang 30 s)"},
       .end = "not answered after 4 attempts",
       .priority = Priority::Warning,
       .missed = true,
       .endedAfter = 4},
      {.what = "the last attempt answered without a key",
       .started = 1,
       .retries = 0,
       .happening = Ended(Outcome::NoAnswer, "not acknowledged"),
       .decided = Next::End,
       .log = {"attempt 1 of 1: no answer (not acknowledged)"},
       .end = "not acknowledged after 1 attempt",
       .priority = Priority::Warning,
       .missed = true,
       .endedAfter = 1},
      {.what = "interrupted with attempts left: the next retry_seconds after its start",
       .started = 1,
       .lastStart = -5,
       .happening = With(Kind::Interrupted),
       .decided = Next::Wait,
       .log = {"attempt 1 of 4: failed (interrupted: the dialer ended during the call)"},
       .endedAfter = 1,
       .save = true,
       .until = 535,
       .nextAfter = 535},
      {.what = "interrupted long ago: the next at once",
       .started = 1,
       .lastStart = -3600,
       .happening = With(Kind::Interrupted),
       .decided = Next::Wait,
       .log = {"attempt 1 of 4: failed (interrupted: the dialer ended during the call)"},
       .endedAfter = 1,
       .save = true,
       .until = 0,
       .nextAfter = 0},
      {.what = "interrupted after retries were lowered: counted as made, then ended",
       .started = 3,
       .ended = 2,
       .retries = 0,
       .happening = With(Kind::Interrupted),
       .decided = Next::End,
       .log = {"attempt 3 of 3: failed (interrupted: the dialer ended during the call)"},
       .end = "not answered after 3 attempts",
       .priority = Priority::Warning,
       .missed = true,
       .endedAfter = 3},
      {.what = "an attempt that never left: not counted, waits",
       .started = 2,
       .ended = 1,
       .happening = With(Kind::NotDialled, kLost),
       .decided = Next::Wait,
       .log = {"waiting: " + kLost},
       .startedAfter = 1,
       .waitingAfter = kLost,
       .save = true,
       .until = 1},
      {.what = "another that never left, for the same reason: not counted, nothing new logged",
       .started = 1,
       .waiting = kLost,
       .happening = With(Kind::NotDialled, kLost),
       .decided = Next::Wait,
       .startedAfter = 0,
       .waitingAfter = kLost,
       .save = true,
       .until = 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CallJob job;
    job.id = "202612210600-WKUP0700.zvd-555-0100";
    job.message = "WKUP0700.zvd";
    job.number = "555-0100";
    job.handed = kNow - 30;
    job.due = kNow;
    job.started = row.started;
    job.ended = row.ended;
    job.next = kNow + row.next;
    job.lastStart = kNow + row.lastStart;
    job.last = row.last;
    job.waiting = row.waiting;
    AttemptRules rules;
    rules.retries = row.retries;
    const std::time_t now = kNow + row.at;
    Decision decision = Decide(job, rules, row.happening, now);
    EXPECT_EQ(decision.next, row.decided);
    EXPECT_EQ(decision.log, row.log);
    EXPECT_EQ(decision.end, row.end);
    EXPECT_EQ(decision.priority, row.priority);
    EXPECT_EQ(decision.missed, row.missed);
    EXPECT_EQ(decision.job.started, row.startedAfter < 0 ? row.started : row.startedAfter);
    EXPECT_EQ(decision.job.ended, row.endedAfter < 0 ? row.ended : row.endedAfter);
    EXPECT_EQ(decision.job.waiting, row.waitingAfter);
    EXPECT_EQ(decision.job.next, row.nextAfter < 0 ? job.next : kNow + row.nextAfter);
    if (row.decided == Next::Place) {
      EXPECT_EQ(decision.job.lastStart, now);
    }
    if (row.decided == Next::Wait) {
      EXPECT_EQ(decision.save, row.save);
      EXPECT_EQ(decision.until, kNow + row.until);
    }
  }
}

TEST(AttemptPolicyTest, ASnoozeMakesACallOfItsOwnWithEveryAttempt) {
  CallJob job;
  job.message = "WKUP0700.zvd";
  job.due = kNow;
  job.started = 2;
  job.ended = 1;
  job.waiting = "stale";
  AttemptRules rules;
  rules.snoozeMinutes = 10;
  Decision decision = Decide(job, rules, {Kind::Snoozed, {Outcome::Answered, "fake"}}, kNow + 5);
  const std::time_t again = kNow + 5 + 600;
  EXPECT_EQ(decision.next, Next::Wait);
  EXPECT_EQ(decision.log,
            (std::vector<std::string>{"attempt 2 of 4: answered (fake), snoozed",
                                      "snoozed: called again at " + LocalTimeText(again, "%H:%M:%S")}));
  EXPECT_EQ(decision.job.started, 0);
  EXPECT_EQ(decision.job.ended, 0);
  EXPECT_EQ(decision.job.snoozes, 1);
  EXPECT_EQ(decision.job.due, again) << "late_minutes counts from the snooze's end";
  EXPECT_EQ(decision.job.next, again);
  EXPECT_EQ(decision.job.waiting, "");
  EXPECT_TRUE(decision.save);
  EXPECT_EQ(decision.until, again);
}

TEST(AttemptPolicyTest, TheRulesComeFromTheSettings) {
  Settings settings;
  settings.retries = 5;
  settings.retrySeconds = 120;
  settings.lateMinutes = 0;
  settings.snoozeMinutes = 7;
  AttemptRules rules = RulesFor(settings, std::chrono::seconds(30));
  EXPECT_EQ(rules.retries, 5);
  EXPECT_EQ(rules.retrySeconds, 120);
  EXPECT_EQ(rules.latestOnTime, 59) << "late_minutes = 0: within its own minute";
  EXPECT_EQ(rules.snoozeMinutes, 7);
  EXPECT_EQ(rules.pause, 30);
  EXPECT_EQ(RulesFor(settings, std::chrono::seconds(0)).pause, 1) << "never a busy loop";
}

}  // namespace
}  // namespace wkup::voice
