#include "pms/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/failure.h"
#include "tests/support/test_env.h"

namespace wkup::pms {
namespace {

State Sample() {
  State state;
  state.log = {1234, 5678};
  state.guests["101"] = {"Anna Lee", "en", "2026-12-20", "2026-12-24"};
  state.guests["PH 1"] = {"M\x81ller = 100%", "", "", ""};  // blanks, = and % in values
  state.wakeUps.push_back({"101", {2026, 12, 21}, {6, 30}, "261221", "0630", "101", false});
  state.wakeUps.push_back({"PH 1", {2026, 12, 22}, {23, 59}, "261222", "235900", "80 1", true});
  Record answer{"WA", {}};
  answer.Add("RN", "101").Add("DA", "261221").Add("TI", "063000").Add("AS", "OK");
  state.Queue(answer);
  state.Queue(answer);
  state.Queue(answer);
  state.Acknowledge(1);
  return state;
}

TEST(PmsStateTest, ReadsBackWhatItWrites) {
  State state = Sample();
  ASSERT_EQ(state.answers.size(), 2u);
  EXPECT_EQ(state.answers.front().id, 2u);
  EXPECT_EQ(state.next, 4u);
  EXPECT_EQ(ParseState(StateText(state), "pms.state"), state);
  EXPECT_EQ(ParseState("", "pms.state"), State());
}

TEST(PmsStateTest, AcknowledgingDropsTheAnswersUpToIt) {
  State state = Sample();
  state.Acknowledge(1);  // old news
  EXPECT_EQ(state.answers.size(), 2u);
  state.Acknowledge(3);
  EXPECT_TRUE(state.answers.empty());
  EXPECT_EQ(state.acknowledged, 3u);
}

TEST(PmsStateTest, RefusesAnythingItDoesNotWrite) {
  const std::string good = StateText(Sample());
  for (const std::string& bad :
       {good + "garbage\n", good + "answer id=2 record=WA|RN101|\n", good + "answer id=9 record=WA|\n",
        std::string("next 1\nacknowledged 3\n"),
        good + "wakeup room=1 date=2026-02-30 time=0630 da=1 ti=1 telephone=1 busy=0\n",
        good + "wakeup room=1 date=2026-12-21 time=2400 da=1 ti=1 telephone=1 busy=0\n",
        good + "guest room=1 name=%zz\n", good + "guest room=1 room=2 name= language= arrival= departure=\n",
        std::string("next x\n")}) {
    EXPECT_THROW(ParseState(bad, "pms.state"), Failure) << bad;
  }
}

class PmsStateFileTest : public testing::DataDirTest {};

TEST_F(PmsStateFileTest, KeptInTheServicesOwnDirectory) {
  EXPECT_EQ(LoadState(dir), State());
  SaveState(dir, Sample());
  struct stat info {};
  ASSERT_EQ(stat((dir / "service" / "pms.state").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(LoadState(dir), Sample());
  // Writable by others: not taken as the service's.
  const std::string path = (dir / "service" / "pms.state").string();
  chmod(path.c_str(), 0666);
  EXPECT_THROW(LoadState(dir), Failure);
  chmod(path.c_str(), 0640);
  // Another user's (an operator's, planted): not taken either, and replaced
  // by the service's next write.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  EXPECT_THROW(LoadState(dir), Failure);
  SaveState(dir, State());
  EXPECT_EQ(LoadState(dir), State());
}

}  // namespace
}  // namespace wkup::pms
