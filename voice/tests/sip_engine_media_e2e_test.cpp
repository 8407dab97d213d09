// What the far end hears, and what counts as answered: linphone, baresip
// and SIPp telephones hear the message; SIPp telephones whose answer
// omits a=rtpmap, SDP or any codec we send give the outcomes RFC 3264
// leads to; after the request for a key the line stays up key_wait_seconds
// on the call's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/small_file.h"
#include "voice/sip/call_audio.h"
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

constexpr double kToneRms = 8000 / 32768.0 / M_SQRT2;  // the level of Tone()

// The length and level of a recording, once its writer has finished it.
SoundStat Heard(const fs::path& wav) {
  SoundStat stat;
  for (auto end = Clock::now() + 10s; Clock::now() < end && stat.seconds <= 0; std::this_thread::sleep_for(200ms))
    if (fs::exists(wav)) stat = Measure(wav);
  return stat;
}

TEST_F(SipEngineTest, LinphoneBaresipAndSippEachHearTheMessage) {
  if (!OnPath("linphonec")) GTEST_SKIP() << "linphonec is not installed";
  Phone baresip(dir, 0, {"5550100"}, Phone::Answers, true);
  Linphone linphone(dir, "5550400");
  ASSERT_TRUE(baresip.AwaitRegistered(10s)) << baresip.Output();
  ASSERT_TRUE(linphone.AwaitRegistered(15s)) << linphone.Output();
  testing::RtpPeer sippMedia(kPhoneAddress);
  // As linphone answers: static types named by number only, a=rtpmap for the events.
  auto sipp = SippAnswering(dir, "answer-unnamed", PhoneSdp("0 8 101", "a=rtpmap:101 telephone-event/8000\n"), 1);

  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  fs::path message = Message("WKUP0700.zvd", 3.0, 660);
  engine->Begin({1, "5550100", message, false});
  engine->Begin({2, "5550400", message, false});
  engine->Begin({3, "55591000", message, false});
  std::map<int, Finished> done = AwaitFinished(*engine, 3, 40s);
  engine->Stop();
  ASSERT_EQ(done.size(), 3u);
  for (auto& [id, finished] : done) EXPECT_EQ(finished.result.outcome, Outcome::Answered) << id;
  EXPECT_EQ(sipp->WaitExit(10s), 0);
  ASSERT_TRUE(linphone.AwaitEnded(1, 10s)) << linphone.Output();
  sippMedia.WriteHeard(dir / "sipp-heard.wav");

  std::vector<fs::path> baresipHeard = HeardRecordings(baresip.Recordings());
  ASSERT_EQ(baresipHeard.size(), 1u) << baresip.Output();
  const std::pair<std::string, fs::path> phones[] = {
      {"baresip", baresipHeard[0]}, {"linphone", linphone.Heard()}, {"SIPp", dir / "sipp-heard.wav"}};
  for (const auto& [name, wav] : phones) {
    SoundStat stat = Heard(wav);
    EXPECT_NEAR(stat.seconds, 3.0, 1.0) << name << ": " << wav;
    EXPECT_NEAR(stat.rms, kToneRms, 0.04) << name << ": the tone at its level, not silence";
    EXPECT_NEAR(stat.frequency, 660, 100) << name;
    std::printf("%s heard %.2f s at RMS %.3f, %.0f Hz\n", name.c_str(), stat.seconds, stat.rms, stat.frequency);
  }
  EXPECT_EQ(engine->DroppedPackets(), 0u) << "every telephone's own RTP came from where its SDP said";
}

TEST_F(SipEngineTest, AnAnswerWithoutAudioWeSendFailsAndIsHungUp) {
  struct Case {
    std::string name;
    std::string sdp;     // the 200's; empty: none
    std::string result;  // as calls.log says it; "" for answered
  } cases[] = {
      {"PCMA by its number only", PhoneSdp("8"), ""},
      {"no SDP in the 200", "", "failed (no common audio: the answer holds no SDP)"},
      {"G.729 only", PhoneSdp("18", "a=rtpmap:18 G729/8000\n"),
       "failed (no common audio: the far end takes only G729)"},
      {"no address", PhoneSdp("0", "", "c=IN IP4 0.0.0.0"),
       "failed (no common audio: the far end gives no address to send audio to)"},
      {"the audio refused",
       "v=0\no=phone 1 1 IN IP4 10.201.7.2\ns=-\nc=IN IP4 10.201.7.2\nt=0 0\n"
       "m=audio 0 RTP/AVP 0\n",
       "failed (no common audio: the far end refused the audio (port 0))"},
      {"malformed", "v=0\nthis is no SDP\n", "failed (no common audio: the far end's SDP cannot be read ("},
  };
  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RtpPeer media(kPhoneAddress);
    auto sipp = SippAnswering(dir, "answer-" + std::to_string(++id), c.sdp, 1);
    engine->Begin({id, "55591000", Message("WKUP0700.zvd", 1.0), false});
    std::vector<Progress> progress;
    std::map<int, Finished> done = AwaitFinished(*engine, 1, 20s, &progress);
    ASSERT_EQ(done.size(), 1u);
    std::string result = Describe(done.begin()->second.result);
    if (c.result.empty()) {
      EXPECT_EQ(done.begin()->second.result.outcome, Outcome::Answered) << result;
      EXPECT_GT(media.Packets(), 40) << "the message reached the far end";
    } else {
      EXPECT_THAT(result, ::testing::StartsWith(c.result));
      EXPECT_EQ(media.Packets(), 0) << "nothing is sent where the far end did not ask for it";
    }
    EXPECT_EQ(sipp->WaitExit(10s), 0) << "the telephone got its ACK and the BYE:\n"
                                      << ReadSmallFile(dir / ("sipp-answer-" + std::to_string(id) + ".txt"));
  }
  engine->Stop();
}

// A re-INVITE moves the audio to another address and law, and one that
// offers nothing we send is refused with 488, the audio kept where it was.
TEST_F(SipEngineTest, AReInviteMovesTheAudioOrIsRefusedKeepingIt) {
  ASSERT_TRUE(Succeeds({"ip", "addr", "replace", "10.201.7.9/24", "dev", "zfx1"}));
  testing::RtpPeer first(kPhoneAddress);
  testing::RtpPeer moved("10.201.7.9");
  auto sipp = Sipp(dir, "answer_reinvite.xml", 1);
  auto engine = MakeSipEngine(EngineSettings(""));
  engine->Start();
  engine->Begin({1, "55591000", Message("WKUP0700.zvd", 6.0, 660), false});
  std::vector<Progress> progress;
  std::map<int, Finished> done = AwaitFinished(*engine, 1, 30s, &progress);
  engine->Stop();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[1].result.outcome, Outcome::Answered) << Describe(done[1].result);
  EXPECT_EQ(sipp->WaitExit(10s), 0) << "200 to the move, 488 to G.729, and the BYE:\n"
                                    << ReadSmallFile(dir / "sipp-answer_reinvite.xml.txt");
  EXPECT_NEAR(first.Packets(), 75, 15) << "1.5 s at the first address";
  EXPECT_NEAR(moved.Packets(), 225, 20) << "the rest at the new one, also after the refused re-INVITE";
  moved.WriteHeard(dir / "moved.wav");
  SoundStat stat = Measure(dir / "moved.wav");
  EXPECT_NEAR(stat.rms, kToneRms, 0.04) << "the tone, now as PCMA";
  EXPECT_NEAR(stat.frequency, 660, 100);
  std::string steps;
  for (const Progress& step : progress) steps += step.step + "\n";
  EXPECT_THAT(steps, HasSubstr("the far end moved its audio to 10.201.7.9:6500 (PCMA)\n"));
  EXPECT_THAT(steps, HasSubstr("no common audio: the far end takes only G729\n"));
}

TEST_F(WholeWayTest, AnAnswerWithoutSdpIsRetriedAndNeverLoggedAnswered) {
  auto sipp = SippAnswering(dir, "answer-without-sdp", "", 2);
  std::vector<std::string> numbers = SippOrders(1);
  Configure("retries = 1\nretry_seconds = 1\n");
  CallRun();
  std::string log = AwaitLog(" -- end: ", 1, 60s);
  EXPECT_THAT(log,
              HasSubstr(numbers[0] + " -- attempt 1 of 2: failed (no common audio: the answer holds no SDP)"));
  EXPECT_THAT(log,
              HasSubstr(numbers[0] + " -- attempt 2 of 2: failed (no common audio: the answer holds no SDP)"));
  EXPECT_THAT(log, HasSubstr(numbers[0] + " -- end: not answered after 2 attempts"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("answered (")));
  EXPECT_EQ(sipp->WaitExit(10s), 0);
}

// A SIPp telephone whose media is an RtpPeer streaming from its SDP's
// address presses 5 some time after the request for a key has ended.
TEST_F(SipEngineTest, AKeyPressedWithinKeyWaitSecondsOfTheRequestAcknowledges) {
  struct Case {
    int keyWait;
    std::chrono::milliseconds pressAfter;  // the end of the request; 0: no key
    bool acknowledged;
  } cases[] = {{5, 3000ms, true}, {2, 3000ms, false}, {1, 0ms, false}};
  fs::path message = Message("WKUP0700.zvd", 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE("key_wait_seconds = " + std::to_string(c.keyWait) + ", the key " +
                 std::to_string(c.pressAfter.count()) + " ms after the request");
    Settings settings =
        EngineSettings("acknowledge = yes\nkey_wait_seconds = " + std::to_string(c.keyWait) + "\n");
    // The request ends with the last frame of the call's audio.
    const size_t frames = sip::AudioCache(settings).Get(message, true)->Frames();
    testing::RtpPeer media(kPhoneAddress);
    auto sipp = SippAnswering(dir, "answer-key", PhoneSdp("0 101", "a=rtpmap:101 telephone-event/8000\n"), 1);
    auto engine = MakeSipEngine(settings);
    engine->Start();
    engine->Begin({1, "55591000", message, true});
    ASSERT_TRUE(media.AwaitFrame(0, 10s));
    media.Stream(testing::RtpPeer::Sdp, 0x1234);
    auto requestEnd = media.AwaitFrame(frames - 1, 30s);
    ASSERT_TRUE(requestEnd);
    if (c.pressAfter.count() > 0) {
      std::this_thread::sleep_until(*requestEnd + c.pressAfter);
      media.Press('5');
    }
    std::map<int, Finished> done = AwaitFinished(*engine, 1, 20s);
    engine->Stop();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[1].result.outcome, c.acknowledged ? Outcome::Answered : Outcome::NoAnswer)
        << Describe(done[1].result);
    EXPECT_EQ(done[1].keyPressed, c.acknowledged);
    if (!c.acknowledged) {
      auto held = std::chrono::duration_cast<std::chrono::milliseconds>(*media.LastArrival() - *requestEnd);
      EXPECT_NEAR(static_cast<double>(held.count()), c.keyWait * 1000.0, 700)
          << "the line stayed up key_wait_seconds";
      EXPECT_TRUE(media.AwaitFrame(frames + static_cast<size_t>(c.keyWait) * 50 - 10, 1s))
          << "silence went on during the wait";
    }
    EXPECT_LT(media.WorstClockError(), 800) << "the timestamps follow the clock, within 100 ms";
    EXPECT_EQ(sipp->WaitExit(10s), 0);
  }
}

}  // namespace
}  // namespace wkup::voice
