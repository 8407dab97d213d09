#include "voice/admission.h"

#include <gtest/gtest.h>

namespace wkup::voice {
namespace {

using std::chrono::seconds;

TEST(CallerNumberTest, DigitsOfTheUserPartUpToTheField) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"5550101", "5550101"},
      {"+49-555-0101", "495550101"},
      {"anonymous", std::nullopt},
      {"", std::nullopt},
      {"12345678901234", "12345678901234"},
      {"123456789012345", std::nullopt},  // longer than Phone: never cut to another room's number
  };
  for (const auto& [user, expected] : cases) EXPECT_EQ(CallerNumber(user), expected) << user;
}

// A pattern has its length: 1** and 100-199 never let in a number of
// another length, such as an outside line's 19005550123.
TEST(RoomNumberTest, RangesDigitPatternsAndWholeNumbersOfTheirLength) {
  const std::vector<std::string> rooms = {"100-199", "55501**", "5550200", "2*5"};
  const std::pair<const char*, bool> cases[] = {
      {"100", true},       {"150", true},         {"199", true},      {"200", false},     {"99", false},
      {"1500", false},     {"19005550123", false}, {"5550101", true}, {"5550199", true}, {"555010", false},
      {"55501011", false}, {"5550200", true},     {"55502001", false}, {"205", true},     {"215", true},
      {"2055", false},     {"", false},           {"1a0", false},
  };
  for (const auto& [number, allowed] : cases) EXPECT_EQ(RoomNumberAllowed(rooms, number), allowed) << number;
  EXPECT_FALSE(RoomNumberAllowed({"1*"}, "19005550123")) << "a pattern refused at load matches nothing";
  EXPECT_FALSE(RoomNumberAllowed({"1*"}, "15"));
}

TEST(RoomNumberTest, APatternWithoutALengthIsRefusedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"100-199", nullptr},
      {"1**", nullptr},
      {"**", nullptr},
      {"5550101", nullptr},
      {"1*", "\"1*\" leaves the length open"},
      {"555010*", "\"555010*\" leaves the length open"},
      {"*", "\"*\" leaves the length open"},
      {"100-1999", "the ends of a range are numbers of one length"},
      {"199-100", "room numbers such as"},
      {"1x", "room numbers such as"},
      {"", "room numbers such as"},
  };
  for (const auto& [pattern, problem] : cases) {
    std::optional<std::string> found = RoomPatternProblem(pattern);
    if (!problem) {
      EXPECT_EQ(found, std::nullopt) << pattern;
      continue;
    }
    ASSERT_TRUE(found) << pattern;
    EXPECT_NE(found->find(problem), std::string::npos) << pattern << ": " << *found;
  }
}

// The caller's number is the registrar's assertion where it is asked for:
// a forged From changes nothing then; and nobody is admitted past the
// registrar, whatever the numbers say.
TEST(AdmitCallerTest, TheNumberComesFromWhomTheSettingsTrust) {
  const std::vector<std::string> rooms = {"55501**"};
  struct Case {
    const char* what;
    CallerIdentity identity;
    CallerSeen caller;
    std::optional<std::string> number;
    std::string refusal;
  } cases[] = {
      {"a room through the registrar", CallerIdentity::From, {true, "5550101", std::nullopt}, "5550101", ""},
      {"past the registrar", CallerIdentity::From, {false, "5550101", std::nullopt}, "5550101",
       "not through the registrar"},
      {"anonymous", CallerIdentity::From, {true, "anonymous", std::nullopt}, std::nullopt, "no calling number"},
      {"a stranger", CallerIdentity::From, {true, "5550200", std::nullopt}, "5550200", "not a room number"},
      {"asserted", CallerIdentity::Asserted, {true, "5550200", "5550102"}, "5550102", ""},
      {"a forged From, the registrar asserting the caller", CallerIdentity::Asserted,
       {true, "5550102", "5550200"}, "5550200", "not a room number"},
      {"nothing asserted", CallerIdentity::Asserted, {true, "5550102", std::nullopt}, std::nullopt,
       "no identity asserted by the registrar"},
      {"asserted, but past the registrar", CallerIdentity::Asserted, {false, "5550102", "5550102"}, "5550102",
       "not through the registrar"},
  };
  for (const Case& c : cases) {
    Admission admission = AdmitCaller(rooms, c.identity, c.caller);
    EXPECT_EQ(admission.number, c.number) << c.what;
    EXPECT_EQ(admission.refusal, c.refusal) << c.what;
  }
}

// A flood of refusals is one line a minute for each caller, and one more
// with the count of those not logged.
TEST(RefusalLogTest, OneLineAMinuteForEachCaller) {
  RefusalLog log;
  auto start = RefusalLog::Clock::now();
  const std::string from = "address 10.0.0.9", why = "not through the registrar";
  auto first = log.Take(from, "5550101", why, start);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, "5550101");
  EXPECT_EQ(first->reason, why);
  for (int i = 1; i <= 300; ++i) EXPECT_FALSE(log.Take(from, "5550101", why, start + seconds(i / 10)));
  EXPECT_TRUE(log.Take("number 5550200", "5550200", "not a room number", start + seconds(1))) << "another caller";
  EXPECT_TRUE(log.Flush(start + seconds(59)).empty());
  std::vector<RefusalLog::Line> counted = log.Flush(start + seconds(60));
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].reason, why + "; 300 more in the last minute");
  EXPECT_FALSE(log.Take(from, "5550101", why, start + seconds(61)));
  auto later = log.Take(from, "5550101", why, start + seconds(121));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->reason, why + "; 1 more in the last minute");
  EXPECT_TRUE(log.Flush(start + seconds(400)).empty()) << "quiet callers are forgotten";
  EXPECT_TRUE(log.Take("number 5550200", "5550200", "not a room number", start + seconds(401)));
}

}  // namespace
}  // namespace wkup::voice
