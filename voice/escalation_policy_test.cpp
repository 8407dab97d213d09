#include "voice/escalation_policy.h"

#include <gtest/gtest.h>

#include "base/local_time.h"

namespace wkup::voice {
namespace {

constexpr std::time_t kNow = 1766300400;

PendingEscalation Missed(const std::string& id, size_t next = 0, int round = 1, int busy = 0,
                         std::time_t since = 0, std::time_t notBefore = 0) {
  PendingEscalation escalation;
  escalation.id = id;
  escalation.next = next;
  escalation.round = round;
  escalation.busy = busy;
  escalation.since = kNow + since;
  escalation.notBefore = kNow + notBefore;
  return escalation;
}

DeskRules TwoNumbers() {
  DeskRules rules;
  rules.numbers = 2;
  rules.rounds = 2;
  rules.busyRetry = 20;
  rules.busyCalls = 6;
  rules.roundPause = 60;
  rules.mostPerCall = 10;
  return rules;
}

const CallResult kAcknowledged{Outcome::Answered, "12 s"};
const CallResult kBusy{Outcome::Busy, "486 Busy Here"};
const CallResult kRangOut{Outcome::NoAnswer, "rang 30 s"};
const CallResult kSilent{Outcome::NoAnswer, "not acknowledged"};
const CallResult kRefused{Outcome::Failed, "603 Decline"};

std::string At(std::time_t after) { return LocalTimeText(kNow + after, "%H:%M:%S"); }

// For each way a desk call ends, what each missed call it read out does
// next, and when its desk number may be called again.
TEST(DeskPolicyTest, EachEndOfADeskCallGivesTheMissedCallItsNextStep) {
  struct Row {
    const char* what;
    PendingEscalation before;
    DeskResult result;
    bool ended = false;
    std::vector<std::string> log;
    size_t next = 0;
    int round = 1;
    int busy = 0;
    std::time_t notBefore = 0;  // after kNow
    std::time_t lineFree = 0;   // after kNow
  };
  const std::string number = "5550411";
  const Row rows[] = {
      {"a key pressed: acknowledged", Missed("a"), {kAcknowledged}, true, {"escalation: acknowledged by 5550411"}},
      {"busy: the same number again after escalate_retry_seconds, within its round",
       Missed("a"),
       {kBusy},
       false,
       {"escalation: 5550411 busy (486 Busy Here): called again at " + At(20)},
       0,
       1,
       1,
       0,
       20},
      {"busy the sixth time in a row: the next number at once",
       Missed("a", 0, 1, 5),
       {kBusy},
       false,
       {"escalation: 5550411 busy (486 Busy Here), 6 times in a row"},
       1,
       1,
       0,
       0,
       20},
      {"rang out: the next number at once",
       Missed("a", 0, 1, 3),
       {kRangOut},
       false,
       {"escalation: 5550411 no answer (rang 30 s)"},
       1,
       1,
       0,
       0,
       0},
      {"refused: the next number at once",
       Missed("a"),
       {kRefused},
       false,
       {"escalation: 5550411 failed (603 Decline)"},
       1},
      {"answered without a key on the last number: the next round, a pause later",
       Missed("a", 1),
       {kSilent},
       false,
       {"escalation: 5550411 no answer (not acknowledged)"},
       0,
       2,
       0,
       60},
      {"the last number of the last round: nobody acknowledged",
       Missed("a", 1, 2),
       {kRangOut},
       true,
       {"escalation: 5550411 no answer (rang 30 s)", "escalation: nobody acknowledged"},
       0,
       3},
      {"never dialled: nothing counted, the same number once calls leave",
       Missed("a", 1, 2, 2),
       {{Outcome::Failed, "the registration is lost"}, false},
       false,
       {"escalation: 5550411 not dialled (the registration is lost)"},
       1,
       2,
       2,
       0,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DeskStep step = AfterDeskCall(row.before, number, TwoNumbers(), row.result, kNow);
    EXPECT_EQ(step.ended, row.ended);
    EXPECT_EQ(step.log, row.log);
    EXPECT_EQ(step.escalation.next, row.next);
    EXPECT_EQ(step.escalation.round, row.round);
    EXPECT_EQ(step.escalation.busy, row.busy);
    EXPECT_EQ(step.escalation.notBefore, kNow + row.notBefore);
    EXPECT_EQ(LineFreeAt(TwoNumbers(), row.result, kNow), kNow + row.lineFree);
  }
}

// Which desk calls begin now: one a desk number at most, each reading the
// missed calls that wait for that number in the order they were missed.
TEST(DeskPolicyTest, TheCallsWaitingForAFreeNumberAreReadOutInOneCall) {
  std::vector<PendingEscalation> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(Missed("m" + std::to_string(10 + i), 0, 1, 0, i));
  struct Row {
    const char* what;
    std::vector<PendingEscalation> waiting;
    std::vector<DeskLine> lines;
    int most = 4;
    std::vector<DeskCall> calls;
    std::time_t wake = 0;  // after kNow, -1: none
  };
  const Row rows[] = {
      {"three for the first number: one call, first missed first",
       {Missed("c", 0, 1, 0, 2), Missed("a", 0, 1, 0, 0), Missed("b", 0, 2, 0, 1)},
       {{}, {}},
       4,
       {{0, {"a", "b", "c"}}},
       -1},
      {"the number is in a call: they wait for its end", {Missed("a"), Missed("b")}, {{true, 0}, {}}, 4, {}, -1},
      {"the number was busy: they wait for it, not for the next",
       {Missed("a")},
       {{false, kNow + 20}, {}},
       4,
       {},
       20},
      {"one passed on to the second number: both numbers at once",
       {Missed("a"), Missed("b", 1)},
       {{}, {}},
       4,
       {{0, {"a"}}, {1, {"b"}}},
       -1},
      {"in the pause between two rounds", {Missed("a", 0, 2, 0, 0, 60)}, {{}, {}}, 4, {}, 60},
      {"more than a call reads: the first ten",
       eleven,
       {{}, {}},
       4,
       {{0, {"m10", "m11", "m12", "m13", "m14", "m15", "m16", "m17", "m18", "m19"}}},
       -1},
      {"one channel for two numbers: the first", {Missed("a"), Missed("b", 1)}, {{}, {}}, 1, {{0, {"a"}}}, -1},
      {"no channel left by the guests", {Missed("a")}, {{}, {}}, 0, {}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DeskPlan plan = PlanDeskCalls(row.waiting, row.lines, TwoNumbers(), kNow, row.most);
    ASSERT_EQ(plan.calls.size(), row.calls.size());
    for (size_t i = 0; i < plan.calls.size(); ++i) {
      EXPECT_EQ(plan.calls[i].desk, row.calls[i].desk);
      EXPECT_EQ(plan.calls[i].ids, row.calls[i].ids);
    }
    EXPECT_EQ(plan.wake, row.wake < 0 ? 0 : kNow + row.wake);
  }
}

// A desk call takes a channel only when every guest's call due before it
// would end still has one.
TEST(DeskPolicyTest, DeskCallsTakeOnlyTheChannelsTheGuestsCallsLeave) {
  struct Row {
    const char* what;
    int channels, inProgress;
    std::vector<std::time_t> due;  // after kNow
    std::time_t hold;
    int free;
  };
  const Row rows[] = {
      {"ten of twenty in progress, none due", 20, 10, {}, 60, 10},
      {"all in progress", 20, 20, {}, 60, 0},
      {"guests due now and before the desk call would end take theirs first", 20, 10, {-5, 0, 30, 59}, 60, 6},
      {"a guest due after it would end takes nothing", 20, 10, {61, 300}, 60, 10},
      {"more guests due than channels", 4, 2, {0, 0, 0}, 60, 0},
  };
  for (const Row& row : rows) {
    ChannelLoad load{row.channels, row.inProgress, {}};
    for (std::time_t due : row.due) load.guestsDue.push_back(kNow + due);
    EXPECT_EQ(DeskChannels(load, kNow, row.hold), row.free) << row.what;
  }
}

// An escalation taken up from a file follows this dialer's list and rounds.
TEST(DeskPolicyTest, AnEscalationTakenUpFollowsThisDialersSettings) {
  const std::string takenUp = "escalation: taken up again after the dialer ended";
  DeskStep same = TakeUp(Missed("a", 1, 2, 3), TwoNumbers());
  EXPECT_FALSE(same.ended);
  EXPECT_EQ(same.log, std::vector<std::string>{takenUp});
  EXPECT_EQ(same.escalation, Missed("a", 1, 2, 3));
  DeskStep shorter = TakeUp(Missed("a", 4, 1, 3), TwoNumbers());
  EXPECT_EQ(shorter.escalation.next, 0u) << "a shorter list begins the round again";
  EXPECT_EQ(shorter.escalation.busy, 0);
  DeskStep done = TakeUp(Missed("a", 0, 3), TwoNumbers());
  EXPECT_TRUE(done.ended);
  EXPECT_EQ(done.log, (std::vector<std::string>{takenUp, "escalation: nobody acknowledged"}));
  EXPECT_EQ(CallingEvent(Missed("a", 1, 2), "5550412", TwoNumbers()),
            "escalation: calling 5550412 (round 2 of 2)");
}

}  // namespace
}  // namespace wkup::voice
