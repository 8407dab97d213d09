#include "voice/call_log.h"

#include <gtest/gtest.h>

namespace wkup::voice {
namespace {

TEST(EscapeTextTest, ControlBytesOfEveryKindAreWrittenAsHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"555-0100", "555-0100"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\x7f\\", "\\x7f\\x5c"},
      {"\x80\x9f", "\\x80\\x9f"},
      {"\xa0\xff", "\xa0\xff"},
      {"x\xc2\x85y", "x\\xc2\\x85y"},  // NEL in UTF-8
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},                          // CSI in UTF-8
      {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // no-break space, e acute
      {"\xc2\xc2\x80", "\xc2\\xc2\\x80"},
      {"end\xc2", "end\xc2"},
      {"\"quoted\"", "\"quoted\""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(EscapeText(text), escaped) << escaped;
  EXPECT_EQ(EscapeName("ANNA \"Q\"\x85"), "ANNA \\x22Q\\x22\\x85");
}

TEST(CallLogTest, ALineThatCannotBeWrittenIsReportedOnceAndTheCallGoesOn) {
  CallLog log("/dev/full", "WKUP0700.zvd", "555-0100");
  log.SetName("ANNA");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log.Record("attempt 1 of 2: busy (486 Busy Here)");
  log.Record("attempt 2 of 2: answered (fake)");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "zfax: cannot write /dev/full: No space left on device\n");
  EXPECT_NE(out.find("-- attempt 1 of 2: busy (486 Busy Here) -- \"ANNA\"\n"), std::string::npos);
  EXPECT_NE(out.find("-- attempt 2 of 2: answered (fake) -- \"ANNA\"\n"), std::string::npos);
}

}  // namespace
}  // namespace wkup::voice
