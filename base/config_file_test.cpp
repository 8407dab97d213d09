#include "base/config_file.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace wkup
