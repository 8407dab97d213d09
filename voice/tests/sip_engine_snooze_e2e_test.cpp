// What follows an answered or unanswered call the whole way: a snooze
// and its call again, escalation to the desk telephones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/small_file.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

TEST_F(WholeWayTest, ASnoozedCallRingsAgainOnceTheMinutesLater) {
  Phone guest(dir, 0, {"5550310"}, Phone::AnswersAndPressesFive);
  ASSERT_TRUE(guest.AwaitRegistered(10s)) << guest.Output();
  // A minute of five seconds (WKUP_TEST_SNOOZE_MINUTE, which the dialer's
  // program takes from its environment); one snooze, so that the second 5
  // is a key like any.
  Configure("snooze_minutes = 1\nsnooze_limit = 1\nretries = 0\n");
  Orders({OrderRecord("DORA SNOW", "555-0310", "0700")});
  setenv("WKUP_TEST_SNOOZE_MINUTE", "5", 1);
  CallRun();
  unsetenv("WKUP_TEST_SNOOZE_MINUTE");
  AwaitLog("snoozed: called again at ", 1, 40s);
  auto snoozed = Clock::now();
  std::string log = AwaitLog(" -- end: ", 1, 40s);
  auto ended = Clock::now();
  EXPECT_GE(ended - snoozed, 5s) << log;
  EXPECT_THAT(log,
              ::testing::ContainsRegex("-- attempt 1 of 1: answered \\([0-9]+ s\\), snoozed -- \"DORA SNOW\""))
      << log;
  EXPECT_THAT(log, HasSubstr("-- end: acknowledged")) << "the second 5 is a key like any: " << log;
  std::this_thread::sleep_for(7s);  // a third call would come by now
  EXPECT_EQ(guest.Answered(), 2) << ReadSmallFile(dir / "calls.log");
  EXPECT_EQ(Count(ReadSmallFile(dir / "calls.log"), "snoozed: "), 1);
}

TEST_F(WholeWayTest, AnUnansweredCallReachesTheSecondDeskTelephoneWhenTheFirstStaysSilent) {
  Phone guest(dir, 0, {"5550410"}, Phone::Rings);
  Phone silentDesk(dir, 1, {"5550411"}, Phone::Rings);
  Phone desk(dir, 2, {"5550412"}, Phone::AnswersAndKeepsPressing);
  for (Phone* phone : {&guest, &silentDesk, &desk}) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  Configure("ring_seconds = 3\nretries = 0\nescalate = 5550411 5550412\nescalate_rounds = 2\n");
  Orders({OrderRecord("ERIC HALL", "555-0410", "0700")});
  CallRun();
  std::string log = AwaitLog("escalation: acknowledged by ", 1, 60s);
  EXPECT_THAT(log, HasSubstr("555-0410 -- end: not answered after 1 attempt -- \"ERIC HALL\"")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: calling 5550411 (round 1 of 2)")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: 5550411 no answer")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: calling 5550412 (round 1 of 2)")) << log;
  EXPECT_THAT(log, HasSubstr("555-0410 -- escalation: acknowledged by 5550412")) << log;
  std::this_thread::sleep_for(4s);  // no further desk call
  EXPECT_EQ(Count(ReadSmallFile(dir / "calls.log"), "escalation: calling "), 2);
  EXPECT_EQ(desk.Answered(), 1);
}

}  // namespace
}  // namespace wkup::voice
