// Keys only from the call's own far end: RFC 4733 events injected into a
// call's RTP port by a local user outside group wkup, or sprayed over
// every port from another address, neither acknowledge, snooze nor type
// self-service keys; a far end behind NAT is learned, and one that changes
// its SSRC is followed only as voice/sip/rtp_source.h says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "base/subprocess.h"
#include "voice/sip/sip_engine.h"
#include "voice/tests/rtp_peer.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

constexpr char kStranger[] = "10.201.7.9";  // another host on the telephones' network
constexpr char kNobody[] = "65534";         // a local user in no group of the service's

// The UDP ports this process has open on the engine's address.
std::set<int> EnginePorts() {
  std::set<int> ports;
  const std::string at = std::string(kZfaxAddress) + ":";
  for (const std::string& line : SocketsOf(getpid())) {
    size_t found = line.find(at);
    if (line.rfind("udp", 0) == 0 && found != std::string::npos)
      ports.insert(std::stoi(line.substr(found + at.size())));
  }
  return ports;
}

// rtp_inject as user nobody with no groups: key to ports lowest..highest of the engine's address from from.
void InjectAsNobody(const std::string& from, int lowest, int highest, char key, int rounds) {
  Subprocess inject({"setpriv", std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody,
                     "--clear-groups", WKUP_RTP_INJECT, from, kZfaxAddress, std::to_string(lowest),
                     std::to_string(highest), std::string(1, key), std::to_string(rounds)});
  std::string output = inject.ReadAll();
  EXPECT_TRUE(Succeeded(inject.Wait())) << output;
  EXPECT_THAT(output, HasSubstr("sent ")) << output;
}

class StrictRtpTest : public SipEngineTest {
 protected:
  void SetUp() override {
    SipEngineTest::SetUp();
    if (IsSkipped()) return;
    Succeeds({"ip", "addr", "add", std::string(kStranger) + "/24", "dev", "zfx1"});  // kept for the suite
  }

  // Polls until the call's step arrives; the steps seen.
  static bool AwaitStep(CallEngine& engine, const std::string& step, std::vector<Progress>& progress,
                        std::map<int, Finished>& done) {
    for (auto end = Clock::now() + 20s; Clock::now() < end;) {
      for (const Finished& finished : engine.Poll(200ms, &progress)) done[finished.id] = finished;
      for (const Progress& seen : progress)
        if (seen.step == step) return true;
    }
    return false;
  }

  // The one port the engine opened since before.
  static int NewPort(const std::set<int>& before) {
    for (int port : EnginePorts())
      if (before.count(port) == 0) return port;
    return 0;
  }
};

TEST_F(StrictRtpTest, InjectedAndSprayedKeysNeitherAcknowledgeNorSnooze) {
  Phone guest(dir, 0, {"5550200"}, Phone::Answers);
  ASSERT_TRUE(guest.AwaitRegistered(10s)) << guest.Output();
  auto engine = MakeSipEngine(EngineSettings("acknowledge = yes\nkey_wait_seconds = 3\n"));
  engine->Start();
  std::set<int> before = EnginePorts();
  CallRequest request{1, "5550200", Message("WKUP0700.zvd", 8.0), true, 10};  // the snooze offered: 5 would end it
  engine->Begin(request);
  std::vector<Progress> progress;
  std::map<int, Finished> done;
  ASSERT_TRUE(AwaitStep(*engine, "answered", progress, done));
  int port = NewPort(before);
  ASSERT_NE(port, 0) << "the call's RTP port, as ss shows it to anyone";

  InjectAsNobody(kZfaxAddress, port, port, '5', 3);  // a local user, from another port
  InjectAsNobody(kStranger, 10000, 60000, '5', 1);   // a stranger, blind
  for (auto end = Clock::now() + 40s; done.empty() && Clock::now() < end;)
    for (const Finished& finished : engine->Poll(500ms, &progress)) done[finished.id] = finished;
  engine->Stop();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(Describe(done[1].result), "no answer (not acknowledged)");
  EXPECT_FALSE(done[1].keyPressed);
  EXPECT_FALSE(done[1].snoozed);
  EXPECT_GE(engine->DroppedPackets(), 3u * 6 + 6) << "counted: each injected packet and the spray's to this port";
  bool noted = false;
  for (const Progress& step : progress) noted |= step.step.find("RTP not from the call's far end") == 0;
  EXPECT_TRUE(noted) << "said once for the call";
}

TEST_F(StrictRtpTest, InjectedAndSprayedKeysTypeNothingIntoACallToTheAccount) {
  Phone guest(dir, 0, {"5550101"}, Phone::Answers);
  ASSERT_TRUE(guest.AwaitRegistered(10s)) << guest.Output();
  auto engine = MakeSipEngine(EngineSettings("self_service = yes\nself_service_numbers = 5550101\n"));
  engine->Start();
  std::set<int> before = EnginePorts();
  ASSERT_TRUE(guest.Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 15s)) << guest.Output();
  std::vector<CallInEvent> events;
  for (auto end = Clock::now() + 10s; events.empty() && Clock::now() < end;) {
    engine->Poll(200ms);
    events = engine->TakeCallIns();
  }
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events[0].kind, CallInEvent::Kind::Arrived);
  const int id = events[0].id;
  engine->Say(id, {Message("prompt.wav", 20.0)}, 1, false);
  int port = NewPort(before);
  ASSERT_NE(port, 0);

  InjectAsNobody(kZfaxAddress, port, port, '0', 2);
  InjectAsNobody(kStranger, 10000, 60000, '6', 1);
  guest.Press("7", 200ms);  // the guest's own key, the only one to count
  std::string keys;
  for (auto end = Clock::now() + 3s; Clock::now() < end;) {
    engine->Poll(200ms);
    for (const CallInEvent& event : engine->TakeCallIns())
      if (event.kind == CallInEvent::Kind::Key) keys += event.key;
  }
  engine->HangUp(id);
  EXPECT_TRUE(guest.AwaitClosed(1, 10s));
  engine->Stop();
  EXPECT_EQ(keys, "7");
  EXPECT_GE(engine->DroppedPackets(), 2u * 6 + 6);
}

// A SIPp telephone whose media, an RtpPeer, streams from its SDP's
// address, from a NAT's (another port) or from someone else's socket.
TEST_F(StrictRtpTest, AFarEndBehindNatIsLearnedAndAnSsrcChangeFollowedOnlyAsTheRuleSays) {
  using testing::RtpPeer;
  struct Case {
    std::string name;
    std::function<void(RtpPeer&)> telephone;  // once the engine's audio has come
    bool acknowledged;
  } cases[] = {
      {"behind NAT, learned from its stream",
       [](RtpPeer& peer) {
         peer.Stream(RtpPeer::Nat, 0xA);
         std::this_thread::sleep_for(300ms);
         peer.Press('5');
       },
       true},
      {"behind NAT, a new SSRC with a key at once, before its probation",
       [](RtpPeer& peer) {
         peer.Stream(RtpPeer::Nat, 0xA);
         std::this_thread::sleep_for(300ms);
         peer.Stream(RtpPeer::Nat, 0xB);
         peer.Press('5', 3);
       },
       false},
      {"behind NAT, a new SSRC that streams first",
       [](RtpPeer& peer) {
         peer.Stream(RtpPeer::Nat, 0xA);
         std::this_thread::sleep_for(300ms);
         peer.Stream(RtpPeer::Nat, 0xB);
         std::this_thread::sleep_for(300ms);
         peer.Press('5');
       },
       true},
      {"from the SDP's address a new SSRC is followed at once",
       [](RtpPeer& peer) {
         peer.Stream(RtpPeer::Sdp, 0xA);
         std::this_thread::sleep_for(300ms);
         peer.Stream(RtpPeer::Sdp, 0xB);
         peer.Press('5', 3);
       },
       true},
      {"someone else with the telephone's SSRC",
       [](RtpPeer& peer) {
         peer.Stream(RtpPeer::Nat, 0xA);
         std::this_thread::sleep_for(300ms);
         for (uint16_t seq = 0; seq < 600; seq += 6) peer.Inject(RtpPeer::Other, 0xA, seq, '5');
       },
       false},
      {"behind NAT, first heard after the learning time",
       [](RtpPeer& peer) {
         std::this_thread::sleep_for(2500ms);
         peer.Stream(RtpPeer::Nat, 0xA);
         std::this_thread::sleep_for(300ms);
         peer.Press('5');
       },
       false},
  };
  auto engine = MakeSipEngine(EngineSettings("acknowledge = yes\nkey_wait_seconds = 3\n"));
  engine->Start();
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpPeer peer(kPhoneAddress);
    auto sipp = SippAnswering(dir, "answer-peer", PhoneSdp("0 101", "a=rtpmap:101 telephone-event/8000\n"), 1);
    engine->Begin({++id, "55591000", Message("WKUP0700.zvd", 4.0), true});
    ASSERT_TRUE(peer.AwaitFrame(0, 10s));
    c.telephone(peer);
    std::map<int, Finished> done = AwaitFinished(*engine, 1, 30s);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[id].keyPressed, c.acknowledged) << Describe(done[id].result);
    EXPECT_EQ(done[id].result.outcome, c.acknowledged ? Outcome::Answered : Outcome::NoAnswer);
    EXPECT_EQ(sipp->WaitExit(10s), 0);
  }
  engine->Stop();
}

}  // namespace
}  // namespace wkup::voice
