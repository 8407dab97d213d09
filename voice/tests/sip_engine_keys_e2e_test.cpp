// Acknowledgement by a key: RFC 4733 events from baresip, SIP INFO from
// SIPp, and a silent answer tried again only when a key is asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/small_file.h"
#include "voice/sip/sip_engine.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using ::testing::HasSubstr;

TEST_F(SipEngineTest, AcknowledgementNeedsAKeyDuringTheCall) {
  Phone pressesA(dir, 0, {"5550200"}, Phone::AnswersAndPressesFive);
  Phone pressesB(dir, 1, {"5550201"}, Phone::AnswersAndPressesFive);
  Phone silent(dir, 2, {"5550202", "5550203"}, Phone::Answers);
  for (Phone* phone : {&pressesA, &pressesB, &silent}) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  fs::path message = Message("WKUP0700.zvd", 3.0);

  struct Case {
    std::string number;
    bool acknowledge;
    Outcome outcome;
    std::string detail;  // "" for any
    bool key;
  } cases[] = {
      {"5550200", true, Outcome::Answered, "", true},
      {"5550201", false, Outcome::Answered, "", true},
      {"5550202", true, Outcome::NoAnswer, "not acknowledged", false},
      {"5550203", false, Outcome::Answered, "", false},
  };
  auto engine = MakeSipEngine(EngineSettings("acknowledge = yes\n"));
  engine->Start();
  int id = 0;
  for (const Case& c : cases) engine->Begin({++id, c.number, message, c.acknowledge});
  std::vector<Progress> progress;
  std::map<int, Finished> done = AwaitFinished(*engine, 4, 60s, &progress);
  engine->Stop();
  ASSERT_EQ(done.size(), 4u);
  id = 0;
  for (const Case& c : cases) {
    const Finished& finished = done[++id];
    std::string name = c.number + (c.acknowledge ? " with" : " without") + " acknowledgement";
    EXPECT_EQ(finished.result.outcome, c.outcome) << name << ": " << Describe(finished.result);
    if (!c.detail.empty()) {
      EXPECT_EQ(finished.result.detail, c.detail) << name;
    }
    EXPECT_EQ(finished.keyPressed, c.key) << name;
  }
  bool keyShown = false;
  for (const Progress& step : progress) keyShown |= step.id == 1 && step.step == "key 5";
  EXPECT_TRUE(keyShown) << "the key is a step of the call's progress";
}

TEST_F(SipEngineTest, AKeySentAsSipInfoAcknowledges) {
  for (const char* scenario : {"answer_info_key.xml", "answer_info_dtmf.xml"}) {
    SCOPED_TRACE(scenario);  // application/dtmf-relay, application/dtmf
    auto sipp = Sipp(dir, scenario, 1);
    ASSERT_TRUE(sipp->Started());
    auto engine = MakeSipEngine(EngineSettings("acknowledge = yes\n"));
    engine->Start();
    engine->Begin({1, "5559001", Message("WKUP0700.zvd", 6.0), true});
    std::vector<Progress> progress;
    std::map<int, Finished> done = AwaitFinished(*engine, 1, 30s, &progress);
    engine->Stop();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
    EXPECT_TRUE(done[1].keyPressed);
    bool keyShown = false;
    for (const Progress& step : progress) keyShown |= step.step == "key 5";
    EXPECT_TRUE(keyShown);
    EXPECT_EQ(sipp->WaitExit(10s), 0) << "SIPp got its INFO answered and the call ended by the engine:\n"
                                      << ReadSmallFile(dir / ("sipp-" + std::string(scenario) + ".txt"));
  }
}

TEST_F(WholeWayTest, ASilentAnswerIsRetriedWithAcknowledgementAndNotWithout) {
  Phone silent(dir, 0, {"5550202"}, Phone::Answers);
  ASSERT_TRUE(silent.AwaitRegistered(10s)) << silent.Output();
  Orders({OrderRecord("DORA", "555-0202", "0700")});
  struct Case {
    std::string acknowledge;
    std::string end;
    int calls;
  } cases[] = {{"yes", "end: not acknowledged after 2 attempts", 2}, {"no", "end: answered", 1}};
  int answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("acknowledge = " + c.acknowledge);
    fs::remove(dir / "calls.log");
    Configure("acknowledge = " + c.acknowledge + "\nretries = 1\nretry_seconds = 2\n");
    CallRun();
    std::string log = AwaitLog(" -- end: ", 1, 60s);
    EXPECT_THAT(log, HasSubstr("555-0202 -- " + c.end));
    EXPECT_EQ(Count(log, " -- attempt "), c.calls) << log;
    answered += c.calls;
    EXPECT_EQ(silent.Answered(), answered);
    StopDialer();                            // the next case's settings are read by a new dialer
    fs::remove_all(dir / "service" / "done");  // the same minute's call again, as on another day
  }
}

}  // namespace
}  // namespace wkup::voice
