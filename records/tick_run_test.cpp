#include "records/tick_run.h"

#include <gtest/gtest.h>

namespace wkup {
namespace {

TEST(TickRunTest, TextRoundTrips) {
  TickRun failed{1766300460, 1, 1766300400, "cannot read /var/lib/wkup/voice/zfax.conf: Permission denied"};
  std::optional<TickRun> back = ParseTickRun(TickRunText(failed));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ended, failed.ended);
  EXPECT_EQ(back->status, 1);
  EXPECT_EQ(back->done, failed.done);
  EXPECT_EQ(back->reason, failed.reason);

  TickRun first{1766300460, 0, std::nullopt, ""};  // no minute completed yet
  back = ParseTickRun(TickRunText(first));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->done);
  EXPECT_EQ(back->reason, "");
}

TEST(TickRunTest, ReasonStaysOneLine) {
  TickRun run{1, 1, std::nullopt, "line one\nstatus 0\x1b[8m"};
  std::optional<TickRun> back = ParseTickRun(TickRunText(run));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 1);
  EXPECT_EQ(back->reason, "line one status 0 [8m");
}

TEST(TickRunTest, RefusesWhatIsNotAWholeRecord) {
  for (const char* text : {"", "ended 1\nstatus 0\n", "ended 1\nstatus 0\nreason ", "ended x\nstatus 0\nreason \n",
                           "ended 1\nstatus\nreason \n"})
    EXPECT_FALSE(ParseTickRun(text)) << text;
}

}  // namespace
}  // namespace wkup
