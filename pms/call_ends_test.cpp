#include "pms/call_ends.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace wkup::pms {
namespace {

using testing::WriteFileBytes;

WakeUp Room101() { return {"101", {2026, 12, 21}, {6, 30}, "261221", "0630", "101", false}; }

// The answers a state holds, as "RN AS".
std::vector<std::string> Answers(const State& state) {
  std::vector<std::string> answers;
  for (const Answer& answer : state.answers)
    answers.push_back(std::string(*answer.record.Get("RN")) + " " + std::string(*answer.record.Get("AS")));
  return answers;
}

TEST(PmsCallEndsTest, OkOnlyForACallThatWasAnsweredOrAcknowledged) {
  struct Case {
    const char* event;
    bool lastBusy;
    const char* status;
  } cases[] = {
      {"end: answered", false, "OK"},
      {"end: acknowledged", false, "OK"},
      {"end: not answered after 4 attempts", false, "NR"},
      {"end: not acknowledged after 3 attempts", false, "NR"},  // answered, but nobody pressed the key
      {"end: not answered after 4 attempts", true, "BY"},
      {"end: answered", true, "OK"},
      {"end: cancelled (no live order for this number at 06:30)", false, "UR"},
      {"end: missed (17 minutes late)", false, "UR"},
      {"end: failed (registration refused (403 Forbidden))", false, "UR"},
      {"end: failed (cannot hand the call on: No space left on device)", false, "UR"},
      {"end: answeredly", false, "UR"},
      {"end: ", false, "UR"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerStatus(c.event, c.lastBusy), c.status) << c.event;
}

TEST(PmsCallEndsTest, TheAnswerEchoesTheRequestsFields) {
  Record answer = WakeUpAnswer(Room101(), "NR");
  EXPECT_EQ(EncodeBody(answer), "WA|RN101|DA261221|TI0630|ASNR|");
}

TEST(PmsCallEndsTest, TheCallsLinesMakeTheAnswer) {
  State state;
  state.wakeUps = {Room101()};
  WakeUp other = Room101();
  other.room = "102";
  other.telephone = "102";
  state.wakeUps.push_back(other);
  std::vector<std::string> notes;
  const char* lines[] = {
      "2026-12-21 06:30:01 WKUP0630.zvd 101 -- handed to the dialer as x",
      "2026-12-21 06:29:59 WKUP0630.zvd 101 -- end: answered",   // before its minute: an earlier call
      "2026-12-21 06:30:05 WKUP0631.zvd 101 -- end: answered",   // another time
      "2026-12-21 06:30:05 WKUP0630.zvd 1011 -- end: answered",  // another telephone
      "2026-12-22 06:30:05 WKUP0630.zvd 101 -- end: answered",   // the next day's
      "2026-12-21 06:30:12 WKUP0630.zvd 101 -- attempt 1 of 4: busy (486 Busy Here)",
      "2026-12-21 06:30:20 WKUP0630.zvd 102 -- end: answered -- \"BERT\"",
      "garbage",
      "2026-12-21 06:40:12 WKUP0630.zvd 101 -- end: not answered after 4 attempts -- \"ANNA\"",
  };
  for (const char* line : lines) TakeCallLine(state, line, 240, notes);
  EXPECT_EQ(Answers(state), (std::vector<std::string>{"102 OK", "101 BY"}));
  EXPECT_TRUE(state.wakeUps.empty());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], "room 101, 2026-12-21 06:30: the call ended: not answered after 4 attempts; answered BY");
}

TEST(PmsCallEndsTest, ABusyAttemptThenOneThatRangOutIsNoResponse) {
  State state;
  state.wakeUps = {Room101()};
  std::vector<std::string> notes;
  TakeCallLine(state, "2026-12-21 06:30:12 WKUP0630.zvd 101 -- attempt 1 of 2: busy (486 Busy Here)", 240, notes);
  TakeCallLine(state, "2026-12-21 06:35:12 WKUP0630.zvd 101 -- attempt 2 of 2: no answer (rang 30 s)", 240, notes);
  TakeCallLine(state, "2026-12-21 06:35:12 WKUP0630.zvd 101 -- end: not answered after 2 attempts", 240, notes);
  EXPECT_EQ(Answers(state), std::vector<std::string>{"101 NR"});
}

TEST(PmsCallEndsTest, TheLogBackendsLineIsNoCall) {
  State state;
  state.wakeUps = {Room101()};
  std::vector<std::string> notes;
  TakeCallLine(state, "2026-12-21 06:30:00 WKUP0630.zvd 101", 240, notes);
  EXPECT_EQ(Answers(state), std::vector<std::string>{"101 UR"});
}

TEST(PmsCallEndsTest, AWakeUpWithoutAnEndIsAnsweredUrAfterAnswerMinutes) {
  State state;
  state.wakeUps = {Room101()};
  WakeUp later = Room101();
  later.date = {2026, 12, 22};
  state.wakeUps.push_back(later);
  std::vector<std::string> notes;
  const std::time_t due = LocalMoment({2026, 12, 21}, 6, 30);
  ExpireWakeUps(state, due + 240 * 60, 240, notes);
  EXPECT_TRUE(state.answers.empty());
  ExpireWakeUps(state, due + 240 * 60 + 1, 240, notes);
  EXPECT_EQ(Answers(state), std::vector<std::string>{"101 UR"});
  EXPECT_EQ(state.wakeUps.size(), 1u);
  // A line after the window is not its call's.
  TakeCallLine(state, "2026-12-22 10:31:00 WKUP0630.zvd 101 -- end: answered", 240, notes);
  EXPECT_EQ(state.wakeUps.size(), 1u);
}

class PmsCallLogTest : public testing::DataDirTest {
 protected:
  void Append(const std::string& bytes) {
    FILE* file = std::fopen("calls.log", "a");
    std::fputs(bytes.c_str(), file);
    std::fclose(file);
  }
};

TEST_F(PmsCallLogTest, ReadsOnlyWholeNewLinesAndFollowsARotation) {
  LogPosition position;
  EXPECT_TRUE(ReadNewCallLines(position).empty());  // no calls.log yet
  Append("first 1\n");
  EXPECT_EQ(ReadNewCallLines(position), (std::vector<std::string>{"first 1"}));  // the first one from its start
  position = {};
  Append("old 1\nold 2\n");
  EXPECT_TRUE(ReadNewCallLines(position).empty());  // a first start reads from the end
  Append("new 1\nnew 2 still being wri");
  EXPECT_EQ(ReadNewCallLines(position), (std::vector<std::string>{"new 1"}));
  Append("tten\n");
  EXPECT_EQ(ReadNewCallLines(position), (std::vector<std::string>{"new 2 still being written"}));
  Append("new 3\n");
  ASSERT_EQ(std::rename("calls.log", "calls.log.1"), 0);  // logrotate
  Append("after 1\n");
  EXPECT_EQ(ReadNewCallLines(position), (std::vector<std::string>{"new 3", "after 1"}));
  EXPECT_TRUE(ReadNewCallLines(position).empty());
}

TEST_F(PmsCallLogTest, ReadsABigBacklogInBoundedSteps) {
  LogPosition position;
  Append("");
  ReadNewCallLines(position);
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "line " + std::to_string(i) + "\n";
  Append(many);
  std::vector<std::string> all;
  for (int reads = 0; reads < 1000; ++reads) {
    std::vector<std::string> some = ReadNewCallLines(position, 100);
    if (some.empty()) break;
    EXPECT_LE(some.size(), 15u);
    all.insert(all.end(), some.begin(), some.end());
  }
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.back(), "line 999");
}

TEST_F(PmsCallLogTest, ALinkIsNeverFollowed) {
  WriteFileBytes("elsewhere", "secret\n");
  ASSERT_EQ(symlink("elsewhere", "calls.log"), 0);
  LogPosition position;
  EXPECT_ANY_THROW(ReadNewCallLines(position));
}

}  // namespace
}  // namespace wkup::pms
