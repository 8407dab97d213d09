#include "pms/link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pms/values.h"

namespace wkup::pms {
namespace {

using namespace std::chrono_literals;
using Clock = Link::Clock;

// The types of the records in bytes, and the records of one type.
std::vector<std::string> Types(const std::string& bytes) {
  FrameReader reader;
  reader.Feed(bytes);
  std::vector<std::string> types;
  while (std::optional<Frame> frame = reader.Next()) types.push_back(frame->body.substr(0, 2));
  return types;
}

std::vector<Record> Records(const std::string& bytes) {
  FrameReader reader;
  reader.Feed(bytes);
  std::vector<Record> records;
  while (std::optional<Frame> frame = reader.Next()) records.push_back(*DecodeBody(frame->body).record);
  return records;
}

Record Of(const char* type) { return Record{type, {}}; }

Record Answer(const char* room, const char* status) {
  Record answer{"WA", {}};
  answer.Add("RN", room).Add("DA", "261221").Add("TI", "063000").Add("AS", status);
  return answer;
}

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() : link(Description(), 60s, 0, now) {}

  static std::vector<Record> Description() {
    Record ld{"LD", {}};
    ld.Add("V#", "1.0").Add("IF", "WW");
    Record lr{"LR", {}};
    lr.Add("RI", "WR").Add("FL", "RNDATI");
    return {ld, lr};
  }

  // The link up: the PMS's LS, then its LA for our description.
  void BringUp() {
    link.Receive(Of("LS"), now);
    link.Receive(Of("LA"), now);
    ASSERT_TRUE(link.Up());
    link.TakeOutput();
  }

  Clock::time_point now = Clock::time_point() + 1000h;
  Link link;
};

TEST_F(LinkTest, StartsWithLsAndDescribesItselfWhenThePmsStarts) {
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LS"});
  EXPECT_EQ(link.State(), LinkState::Starting);
  EXPECT_EQ(link.Receive(Of("LS"), now), Link::Taken::Link);
  EXPECT_EQ(Types(link.TakeOutput()), (std::vector<std::string>{"LD", "LR", "LA"}));
  EXPECT_EQ(link.State(), LinkState::Describing);
  EXPECT_EQ(link.Receive(Of("LA"), now), Link::Taken::Link);
  EXPECT_TRUE(link.Up());
  EXPECT_EQ(link.TakeOutput(), "");  // the PMS's LA answered ours: not answered again
}

TEST_F(LinkTest, LinkRecordsCarryDateAndTime) {
  std::vector<Record> records = Records(link.TakeOutput());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(ParseDate(std::string(records[0].Get("DA").value_or(""))));
  EXPECT_TRUE(ParseTime(std::string(records[0].Get("TI").value_or(""))));
}

TEST_F(LinkTest, APmsThatConfirmsOurLsWithLaIsDescribedToo) {
  link.TakeOutput();
  link.Receive(Of("LA"), now);
  EXPECT_EQ(Types(link.TakeOutput()), (std::vector<std::string>{"LD", "LR", "LA"}));
  link.Receive(Of("LA"), now);
  EXPECT_TRUE(link.Up());
}

TEST_F(LinkTest, DataRecordsGoToTheCallerInEveryState) {
  for (const char* type : {"GI", "GO", "GC", "WR", "WC", "XX"})
    EXPECT_EQ(link.Receive(Of(type), now), Link::Taken::Data);
  BringUp();
  EXPECT_EQ(link.Receive(Of("WR"), now), Link::Taken::Data);
  EXPECT_EQ(link.Receive(Of("DS"), now), Link::Taken::Link);
}

TEST_F(LinkTest, ThePmssKeepAliveIsAnsweredAtOnce) {
  BringUp();
  for (int i = 0; i < 3; ++i) {
    now += 100ms;
    link.Receive(Of("LA"), now);
    EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LA"});
  }
}

TEST_F(LinkTest, ALateAnswerToOurLaIsNotAnswered) {
  BringUp();
  now += 60s;
  link.Tick(now);  // our probe
  link.TakeOutput();
  link.Receive(Of("GI"), now + 30s);  // life, but no answer to the probe
  // The answer, a period and more late: it waited too long and is not
  // answered, or two sides would answer each other's answers for ever.
  link.Receive(Of("LA"), now + 61s);
  EXPECT_EQ(link.TakeOutput(), "");
  link.Receive(Of("LA"), now + 62s);  // the PMS's own again
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LA"});
}

TEST_F(LinkTest, SilenceBringsAProbeEachPeriodThenEndsTheLink) {
  BringUp();
  now += 59s;
  link.Tick(now);
  EXPECT_EQ(link.TakeOutput(), "");
  EXPECT_EQ(link.NextTimer(), now + 1s);
  now += 1s;
  link.Tick(now);
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LA"});
  link.Tick(now + 10s);
  EXPECT_EQ(link.TakeOutput(), "");  // one probe a period
  // A PMS that took our LA for the answer to one of its own does not
  // answer it: the next period brings another.
  link.Tick(now + 60s);
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LA"});
  link.Tick(now + 110s);
  EXPECT_EQ(link.TakeOutput(), "");
  EXPECT_FALSE(link.Silent(now + 119s));
  EXPECT_TRUE(link.Silent(now + 120s));  // three periods
  // Any record is life.
  link.Receive(Of("GI"), now + 119s);
  EXPECT_FALSE(link.Silent(now + 120s));
  EXPECT_EQ(link.NextTimer(), now + 179s);
}

// Our LAs and the PMS's crossing, each taken for the answer to the other:
// out of step, neither answers; the probes of the next periods mend it.
TEST_F(LinkTest, APmsOutOfStepKeepsTheLink) {
  link.TakeOutput();
  link.Receive(Of("LS"), now);
  link.Receive(Of("LA"), now);  // its own, taken for the answer to our description's
  EXPECT_TRUE(link.Up());
  EXPECT_EQ(Types(link.TakeOutput()), (std::vector<std::string>{"LD", "LR", "LA"}));
  now += 60s;
  link.Tick(now);
  link.Receive(Of("LA"), now);  // its own again, taken for the answer to our probe
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LA"});
  now += 60s;
  link.Tick(now);  // the PMS takes this one for its answer and goes quiet
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LA"});
  now += 60s;
  link.Tick(now);
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LA"});
  link.Receive(Of("LA"), now + 10ms);  // answered at last
  EXPECT_FALSE(link.Silent(now + 60s));
  EXPECT_EQ(link.TakeOutput(), "");
}

TEST_F(LinkTest, LsIsRepeatedWhileThePmsDoesNotStart) {
  link.TakeOutput();
  now += 60s;
  link.Tick(now);
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LS"});
  link.Tick(now + 60s);
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LS"});
  EXPECT_TRUE(link.Silent(now + 120s));
}

TEST_F(LinkTest, AnswersCountAsReceivedOnlyAfterTheNextLa) {
  BringUp();
  link.SendAnswer(1, Answer("101", "OK"));
  link.SendAnswer(2, Answer("102", "NR"));
  link.EndAnswers(now);
  EXPECT_EQ(Types(link.TakeOutput()), (std::vector<std::string>{"WA", "WA", "LA"}));
  EXPECT_EQ(link.SentUpTo(), 2u);
  EXPECT_EQ(link.Acknowledged(), 0u);
  link.SendAnswer(3, Answer("103", "BY"));
  link.EndAnswers(now);
  link.EndAnswers(now);  // nothing new: no second LA
  EXPECT_EQ(Types(link.TakeOutput()), (std::vector<std::string>{"WA", "LA"}));
  link.Receive(Of("LA"), now);
  EXPECT_EQ(link.Acknowledged(), 2u);
  link.Receive(Of("LA"), now);
  EXPECT_EQ(link.Acknowledged(), 3u);
}

TEST_F(LinkTest, ARestartSendsWhatWasNotAcknowledgedAgain) {
  BringUp();
  link.SendAnswer(1, Answer("101", "OK"));
  link.EndAnswers(now);
  link.Receive(Of("LA"), now);
  link.SendAnswer(2, Answer("102", "OK"));
  link.EndAnswers(now);
  link.TakeOutput();
  link.Receive(Of("LS"), now);
  EXPECT_EQ(link.SentUpTo(), 1u);
  EXPECT_EQ(link.State(), LinkState::Describing);
  // The LA that answers the LA sent before the restart acknowledges no
  // answer sent before it.
  link.Receive(Of("LA"), now);
  EXPECT_EQ(link.Acknowledged(), 1u);
}

TEST_F(LinkTest, AnAnswerOutOfTurnIsRefused) {
  EXPECT_ANY_THROW(link.SendAnswer(1, Answer("101", "OK")));  // not up
  BringUp();
  link.SendAnswer(1, Answer("101", "OK"));
  EXPECT_ANY_THROW(link.SendAnswer(1, Answer("101", "OK")));
}

TEST_F(LinkTest, AnswersCarryTheFieldsThePmsAskedFor) {
  Record lr{"LR", {}};
  lr.Add("RI", "WA").Add("FL", "ASRN");
  link.Receive(lr, now);
  BringUp();
  link.SendAnswer(1, Answer("101", "OK"));
  std::vector<Record> sent = Records(link.TakeOutput());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Record{"WA", {{"AS", "OK"}, {"RN", "101"}}}));
}

TEST_F(LinkTest, LeIsAnsweredAndEndsTheLink) {
  BringUp();
  EXPECT_EQ(link.Receive(Of("LE"), now), Link::Taken::End);
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LE"});
  link.End();
  EXPECT_EQ(Types(link.TakeOutput()), std::vector<std::string>{"LE"});
}

}  // namespace
}  // namespace wkup::pms
