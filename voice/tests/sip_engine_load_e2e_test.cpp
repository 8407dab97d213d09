// Many calls at once: twenty over five telephones after one registration,
// by the engine alone and the whole way, 300 due at one minute over a
// hundred channels, and the dialer's sockets while its channels are busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/small_file.h"
#include "voice/dialer.h"
#include "voice/sip/sip_engine.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;

TEST_F(SipEngineTest, TwentyCallsOverFivePhonesAreAllAnsweredAfterOneRegistration) {
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::string> numbers;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> own;
    for (int n = 0; n < 4; ++n) own.push_back("55501" + std::to_string(p) + std::to_string(n));
    numbers.insert(numbers.end(), own.begin(), own.end());
    phones.push_back(std::make_unique<Phone>(dir, p, own, Phone::Answers));
  }
  for (auto& phone : phones) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  fs::path message = Message("WKUP0700.zvd", 1.0);

  auto engine = MakeSipEngine(EngineSettings("channels = 20\n"));
  EXPECT_EQ(engine->ChannelLimit(), std::nullopt) << "the setting channels = 20 holds";
  engine->Start();
  auto started = Clock::now();
  for (int i = 0; i < 20; ++i) engine->Begin({i + 1, numbers[i], message, false});
  std::map<int, Finished> done = AwaitFinished(*engine, 20, 60s);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  auto [registers, authorized] = Registers();  // before Stop, which unregisters
  engine->Stop();

  ASSERT_EQ(done.size(), 20u);
  for (const auto& [id, finished] : done) {
    EXPECT_EQ(finished.result.outcome, Outcome::Answered) << numbers[id - 1] << ": " << Describe(finished.result);
    EXPECT_FALSE(finished.keyPressed);
  }
  for (auto& phone : phones) EXPECT_EQ(phone->Answered(), 4);
  EXPECT_EQ(authorized, 1) << "one registration for the twenty calls";
  EXPECT_EQ(registers, 2) << "the challenged REGISTER and its answer";
  RecordProperty("twenty_calls_ms", std::to_string(elapsed.count()));
}

TEST_F(WholeWayTest, TwentyOrdersDueAtOneMinuteOverFivePhonesAreAllAnswered) {
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::string> records;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> own;
    for (int n = 0; n < 4; ++n) {
      own.push_back("55501" + std::to_string(p) + std::to_string(n));
      records.push_back(
          OrderRecord("GUEST " + own.back(), "555-01" + std::to_string(p) + std::to_string(n), "0700"));
    }
    phones.push_back(std::make_unique<Phone>(dir, p, own, Phone::Answers));
  }
  for (auto& phone : phones) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  Configure("channels = 10\nretries = 0\n");
  Orders(records);
  auto started = Clock::now();
  CallRun();
  RecordProperty(
      "call_run_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  std::string log = AwaitLog(" -- end: answered", 20, 90s);
  EXPECT_EQ(Count(log, " -- end: answered -- \"GUEST "), 20) << log;
  EXPECT_EQ(Count(log, " -- attempt "), 20) << log;
  for (auto& phone : phones) EXPECT_EQ(phone->Answered(), 4);
}

TEST_F(WholeWayTest, ThreeHundredOrdersDueAtOneMinuteWithAHundredChannelsAreEachAnsweredOnce) {
  constexpr int kOrders = 300;
  auto sipp = Sipp(dir, "answer.xml", kOrders, 240s);
  ASSERT_TRUE(sipp->Started());
  std::vector<std::string> numbers = SippOrders(kOrders);
  Configure("channels = 100\nretries = 0\n");
  CallRun();
  std::string log = AwaitLog(" -- end: ", kOrders, 180s);
  EXPECT_EQ(Count(log, " -- end: answered"), kOrders) << log;
  std::string invites = RegistrarLog();
  for (const std::string& number : numbers) {
    EXPECT_EQ(Count(log, number + " -- attempt 1 of 1: answered"), 1) << number;
    EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number;
    EXPECT_EQ(Count(invites, "INVITE to " + number + "\n"), 1) << number << ": one INVITE through the registrar";
  }
  EXPECT_EQ(Registers().second, 1) << "one registration for all of them";
  EXPECT_EQ(sipp->WaitExit(30s), 0) << "SIPp answered exactly " << kOrders << " calls";
}

TEST_F(WholeWayTest, TheDialerHasNoSocketButItsSipAndRtpSockets) {
  if (!OnPath("ss")) GTEST_SKIP() << "ss is not installed";
  constexpr int kOrders = 6;
  auto sipp = Sipp(dir, "answer.xml", kOrders);
  Write("voice/WKUP0700.zvd", Tone(4.0, 440));
  std::vector<std::string> numbers = SippOrders(kOrders);
  Configure("channels = 3\nretries = 0\n");
  CallRun();
  int dialer = 0;
  for (auto end = Clock::now() + 10s; Clock::now() < end && (dialer = RunningDialer(dir)) <= 0;)
    std::this_thread::sleep_for(50ms);
  ASSERT_GT(dialer, 0);
  // Each look: UDP sockets bound to the interface's address only; the SIP
  // socket throughout, for each call in progress its RTP socket and the
  // RTCP port above it (libre keeps both of the pair).
  auto look = [&](size_t* most) {
    std::vector<std::string> sockets = SocketsOf(dialer);
    for (const std::string& line : sockets) {
      EXPECT_EQ(line.rfind("udp ", 0), 0u) << "only datagram sockets: " << line;
      EXPECT_NE(line.find(std::string(" ") + kZfaxAddress + ":"), std::string::npos)
          << "bound to the interface's address, not to all: " << line;
    }
    *most = std::max(*most, sockets.size());
    EXPECT_LE(sockets.size(), 7u) << "the SIP socket and an RTP pair for each of the 3 channels at most:\n"
                                  << ::testing::PrintToString(sockets);
    return sockets;
  };
  size_t most = 0;
  for (auto end = Clock::now() + 40s;
       Clock::now() < end && Count(ReadSmallFile(dir / "calls.log"), " -- end: ") < kOrders;
       std::this_thread::sleep_for(200ms))
    look(&most);
  EXPECT_GE(most, 3u) << "the SIP socket and an RTP pair while a call was in progress";
  std::this_thread::sleep_for(500ms);
  size_t idle = 0;
  std::vector<std::string> left = look(&idle);
  EXPECT_EQ(left.size(), 1u) << "the SIP socket alone once the calls have ended";
  EXPECT_EQ(Count(ReadSmallFile(dir / "calls.log"), " -- end: answered"), kOrders);
}

}  // namespace
}  // namespace wkup::voice
