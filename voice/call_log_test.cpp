#include "voice/call_log.h"

#include <gtest/gtest.h>

namespace wkup::voice {
namespace {

TEST(CallLogTest, ALineThatCannotBeWrittenIsReportedOnceAndTheCallGoesOn) {
  CallLog log("/dev/full", "WKUP0700.zvd", "555-0100");
  log.SetName("ANNA");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log.Record("attempt 1 of 2: busy (486 Busy Here)");
  log.Record("attempt 2 of 2: answered (fake)");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "zfax: cannot open /dev/full: it is not a regular file\n");
  EXPECT_NE(out.find("-- attempt 1 of 2: busy (486 Busy Here) -- \"ANNA\"\n"), std::string::npos);
  EXPECT_NE(out.find("-- attempt 2 of 2: answered (fake) -- \"ANNA\"\n"), std::string::npos);
}

}  // namespace
}  // namespace wkup::voice
