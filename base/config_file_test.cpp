#include "base/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"

namespace wkup {
namespace {

TEST(ConfigLine, FirstLineUpToItsEnd) {
  EXPECT_EQ(ConfigLine("/opt/voice\r\nrest"), "/opt/voice");
  EXPECT_EQ(ConfigLine("/opt/voice"), "/opt/voice");
  EXPECT_EQ(ConfigLine("/opt/voice\nrest"), "/opt/voice");
  EXPECT_EQ(ConfigLine("\n/opt/voice\r\n"), "");
  EXPECT_EQ(ConfigLine(std::string("/o\0pt\r", 6)), "/opt");  // zero bytes dropped
  EXPECT_EQ(ConfigLine("\r"), "");
  try {
    ConfigLine("");
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::EndOfFile);
  }
}

TEST(ProgramDir, TrimmedAndEndingInSlash) {
  const struct {
    std::string line, dir;
  } cases[] = {
      {"/opt/voice", "/opt/voice/"},
      {"/opt/voice/", "/opt/voice/"},
      {"   /opt/voice  ", "/opt/voice/"},
      {"/", "/"},
      {"\t/opt", "\t/opt/"},  // only blanks are trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramDirFrom(c.line), c.dir);
  for (const char* empty : {"", "    "}) {
    try {
      ProgramDirFrom(empty);
      ADD_FAILURE() << '"' << empty << '"';
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
    }
  }
}

TEST(SettingLines, KeysAndValuesWithTheirLineNumbers) {
  std::vector<SettingLine> lines =
      SettingLines("\xEF\xBB\xBF# comment\n\n  listen =  127.0.0.1:5010 \r\nroom 101=2101\nempty =\n", "pms.conf");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].key, "listen");
  EXPECT_EQ(lines[0].value, "127.0.0.1:5010");
  EXPECT_EQ(lines[0].number, 3);
  EXPECT_EQ(lines[1].key, "room 101");
  EXPECT_EQ(lines[1].value, "2101");
  EXPECT_EQ(lines[2].value, "");
  try {
    SettingLines("a = 1\nport 5010\n", "pms.conf");
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "pms.conf:2: expected \"key = value\"");
  }
}

}  // namespace
}  // namespace wkup
