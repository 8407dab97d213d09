// Calls placed by the engine alone: each call hears its own message, a
// telephone that takes only PCMA, the wait for the engine woken by a
// descriptor, busy, rung out and unknown numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "voice/sip/sip_engine.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

TEST_F(SipEngineTest, CallsAtOnceEachHearTheirOwnMessage) {
  Phone first(dir, 0, {"5550100"}, Phone::Answers, true);
  Phone second(dir, 1, {"5550101"}, Phone::Answers, true);
  ASSERT_TRUE(first.AwaitRegistered(10s)) << first.Output();
  ASSERT_TRUE(second.AwaitRegistered(10s)) << second.Output();
  fs::path shortOne = Message("WKUP0700.zvd", 1.0, 440);
  fs::path longOne = Message("WKUP0730.zvd", 4.0, 660);

  auto engine = MakeSipEngine(EngineSettings("plays = 2\n"));
  engine->Start();
  engine->Begin({1, "5550100", longOne, false});
  engine->Begin({2, "5550101", shortOne, false});
  std::map<int, Finished> done = AwaitFinished(*engine, 2, 40s);
  engine->Stop();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
  EXPECT_EQ(done[2].result.outcome, Outcome::Answered) << Describe(done[2].result);

  const std::pair<Phone*, double> expected[] = {{&first, 2 * 4.0 + 1}, {&second, 2 * 1.0 + 1}};
  for (const auto& [phone, seconds] : expected) {
    std::vector<fs::path> heard = HeardRecordings(phone->Recordings());
    ASSERT_EQ(heard.size(), 1u) << phone->Output();
    SoundStat stat;
    // The phone writes the recording's length when its side of the call ends.
    for (auto end = Clock::now() + 10s; Clock::now() < end && stat.seconds <= 0;
         std::this_thread::sleep_for(200ms))
      stat = Measure(heard[0]);
    EXPECT_GT(stat.rms, 0.02) << heard[0] << ": the tone, not silence";
    EXPECT_NEAR(stat.seconds, seconds, 1.0) << heard[0] << ": two plays a second apart";
  }
}

TEST_F(SipEngineTest, APhoneThatTakesOnlyPcmaHearsTheMessage) {
  Phone phone(dir, 0, {"5550100"}, Phone::Answers, true, "pcma");
  ASSERT_TRUE(phone.AwaitRegistered(10s)) << phone.Output();
  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  engine->Begin({1, "5550100", Message("WKUP0700.zvd", 3.0, 660), false});
  std::map<int, Finished> done = AwaitFinished(*engine, 1, 30s);
  engine->Stop();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
  EXPECT_THAT(phone.Output(), HasSubstr("PCMA")) << "the call went as PCMA";
  std::vector<fs::path> heard = HeardRecordings(phone.Recordings());
  ASSERT_EQ(heard.size(), 1u) << phone.Output();
  SoundStat stat;
  for (auto end = Clock::now() + 10s; Clock::now() < end && stat.seconds <= 0; std::this_thread::sleep_for(200ms))
    stat = Measure(heard[0]);
  EXPECT_GT(stat.rms, 0.02) << heard[0] << ": the tone, not silence";
  EXPECT_NEAR(stat.seconds, 3.0, 1.0) << heard[0];
  EXPECT_NEAR(stat.frequency, 660, 100) << heard[0] << ": the 660 Hz tone, decoded by the law it was sent in";
  EXPECT_NEAR(stat.rms, 8000 / 32768.0 / std::sqrt(2.0), 0.03) << heard[0] << ": at its loudness";
}

TEST_F(SipEngineTest, PollReturnsAsSoonAsTheWakeDescriptorIsReadable) {
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  sip::SipEngine engine(EngineSettings("ring_seconds = 20\n"));
  engine.Start();
  engine.Begin({1, "5550300", Message("WKUP0700.zvd", 1.0), false});
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  EXPECT_TRUE(engine.WakeOn(fds[0]));
  auto start = Clock::now();
  EXPECT_THAT(engine.Poll(300ms), ::testing::IsEmpty());
  EXPECT_GE(Clock::now() - start, 300ms) << "nothing readable: the whole wait";
  std::thread writer([&] {
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(write(fds[1], "j", 1), 1);
  });
  start = Clock::now();
  EXPECT_THAT(engine.Poll(10s), ::testing::IsEmpty()) << "the call still rings";
  auto waited = Clock::now() - start;
  writer.join();
  EXPECT_LT(waited, 2s) << "woken by the descriptor";
  engine.WakeOn(-1);
  engine.Stop();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(SipEngineTest, BusyRungOutAndUnknownNumbers) {
  auto sipp = Sipp(dir, "busy.xml", 1);
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  auto engine = MakeSipEngine(EngineSettings("ring_seconds = 3\n"));
  engine->Start();
  fs::path message = Message("WKUP0700.zvd", 1.0);
  engine->Begin({1, "5559002", message, false});
  engine->Begin({2, "555-0300", message, false});
  engine->Begin({3, "5550999", message, false});
  engine->Begin({4, " ;@ ", message, false});
  std::map<int, Finished> done = AwaitFinished(*engine, 4, 30s);
  engine->Stop();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(Describe(done[1].result), "busy (486 Busy Here)");
  EXPECT_EQ(Describe(done[2].result), "no answer (rang 3 s)");
  EXPECT_EQ(Describe(done[3].result), "failed (404 Not Found)");
  EXPECT_EQ(Describe(done[4].result), "failed (no number to dial)");
  EXPECT_EQ(sipp->WaitExit(10s), 0);
}

// ring_seconds counts from the ringing, not from the INVITE: a telephone
// reached only 3 s after the INVITE (a proxy failing over first) and
// answered 2 s into its ring is answered with ring_seconds = 4.
TEST_F(SipEngineTest, RingSecondsCountFromTheRingingNotFromTheInvite) {
  auto sipp = Sipp(dir, "late_ringing.xml", 1);
  auto engine = MakeSipEngine(EngineSettings("ring_seconds = 4\n"));
  engine->Start();
  auto begun = Clock::now();
  engine->Begin({1, "5559003", Message("WKUP0700.zvd", 1.0), false});
  std::map<int, Finished> done = AwaitFinished(*engine, 1, 30s);
  engine->Stop();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
  EXPECT_GE(Clock::now() - begun, 5s) << "answered 5 s after the INVITE, 1 s past ring_seconds from it";
  EXPECT_EQ(sipp->WaitExit(10s), 0) << "the far end saw no CANCEL, and the call's BYE";
}

}  // namespace
}  // namespace wkup::voice
