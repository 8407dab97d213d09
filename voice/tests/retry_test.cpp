#include "voice/retry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "base/failure.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::VoiceDirTest;

class RetryTest : public VoiceDirTest {
 protected:
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    std::istringstream lines(Read("calls.log"));
    for (std::string line; std::getline(lines, line);) events.push_back(line.substr(line.find(" -- ") + 4));
    return events;
  }
  CallLog log{"calls.log", "WKUP0700.zvd", "555-0100"};
};

TEST_F(RetryTest, StopsAtTheFirstAnswer) {
  log.SetQuiet(true);
  std::vector<CallResult> results = {{Outcome::Busy, "486 Busy Here"}, {Outcome::Answered, "9 secs"}};
  size_t next = 0;
  RunRetries(3, 0, log, [&] { return results.at(next++); });
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"attempt 2 of 4: busy (486 Busy Here)",
                                                "attempt 3 of 4: answered (9 secs)"}));
}

TEST_F(RetryTest, LogsEveryAttemptAndGivesUpAfterTheLast) {
  log.SetQuiet(true);
  int calls = 0;
  RunRetries(2, 0, log, [&]() -> CallResult {
    if (++calls == 1) Fail(FailureKind::Io, "cannot start baresip: No such file or directory");
    return {Outcome::NoAnswer, "rang 30 s"};
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "attempt 2 of 3: failed (cannot start baresip: No such file or directory)",
                          "attempt 3 of 3: no answer (rang 30 s)", "not answered after 3 attempts"}));
}

}  // namespace
}  // namespace wkup::voice
