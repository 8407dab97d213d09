#include <gtest/gtest.h>

#include <net/if.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/failure.h"
#include "voice/settings.h"
#include "voice/sip/call_audio.h"
#include "voice/sip/call_outcome.h"
#include "voice/sip/g711.h"
#include "voice/sip/net_address.h"
#include "voice/sip/sip_engine.h"
#include "voice/sip/srtp_sdes.h"
#include "voice/message.h"
#include "voice/tests/g711_decode.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice::sip {
namespace {

struct TraceCase {
  std::string name;
  CallTrace trace;
  bool acknowledge;
  Outcome outcome;
  std::string detail;
};

CallTrace Answered(bool key, int seconds, const std::string& reason) {
  CallTrace trace;
  trace.ringing = true;
  trace.answered = true;
  trace.sent = true;
  trace.key = key;
  trace.seconds = seconds;
  trace.reason = reason;
  return trace;
}

// Answered, but no audio went to the far end.
CallTrace Silent(const std::string& noAudio, bool key) {
  CallTrace trace = Answered(key, 3, "BYE from the far end");
  trace.sent = false;
  trace.noAudio = noAudio;
  return trace;
}

CallTrace Closed(const std::string& reason, bool ringing = false, bool ringTimeout = false) {
  CallTrace trace;
  trace.reason = reason;
  trace.ringing = ringing;
  trace.ringTimeout = ringTimeout;
  return trace;
}

TEST(ClassifyCallTest, TellsTheOutcome) {
  const TraceCase cases[] = {
      {"answered, message played to its end", Answered(false, 9, "end of file"), false, Outcome::Answered, "9 s"},
      {"answered, far end hung up", Answered(false, 2, "Connection reset by peer"), false, Outcome::Answered,
       "2 s"},
      {"answered with a key, acknowledged", Answered(true, 4, "Connection reset by user"), true, Outcome::Answered,
       "4 s"},
      {"answered without a key", Answered(false, 9, "end of file"), true, Outcome::NoAnswer, "not acknowledged"},
      {"busy", Closed("486 Busy Here"), false, Outcome::Busy, "486 Busy Here"},
      {"busy everywhere", Closed("600 Busy Everywhere"), true, Outcome::Busy, "600 Busy Everywhere"},
      {"unavailable", Closed("480 Temporarily Unavailable"), false, Outcome::NoAnswer,
       "480 Temporarily Unavailable"},
      {"request timeout", Closed("408 Request Timeout", true), false, Outcome::NoAnswer, "408 Request Timeout"},
      {"not found", Closed("404 Not Found"), false, Outcome::Failed, "404 Not Found"},
      {"rang out", Closed("Connection reset by user", true, true), false, Outcome::NoAnswer, "rang 30 s"},
      {"silent far end", Closed("Connection reset by user", false, true), false, Outcome::Failed,
       "no response in 30 s"},
      {"transport error", Closed("Connection refused"), false, Outcome::Failed, "Connection refused"},
      {"nothing", Closed(""), false, Outcome::Failed, "call ended without an answer"},
      {"a three-digit reason that is not a status", Closed("200 things"), false, Outcome::Failed, "200 things"},
      {"answered, no SDP in the answer", Silent("the answer holds no SDP", false), false, Outcome::Failed,
       "no common audio: the answer holds no SDP"},
      {"answered with a key, but no audio went", Silent("the far end takes only G729", true), true,
       Outcome::Failed, "no common audio: the far end takes only G729"},
      {"answered, nothing sent, no reason", Silent("", false), false, Outcome::Failed,
       "no common audio: none was sent"},
  };
  for (const TraceCase& c : cases) {
    CallResult result = ClassifyCall(c.trace, c.acknowledge, 30);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.detail, c.detail) << c.name;
  }
}

using testing::AlawToLinear;
using testing::UlawToLinear;

TEST(G711Test, KnownCodesAndRoundTrips) {
  struct Case {
    int16_t sample;
    uint8_t ulaw;
    uint8_t alaw;
  } cases[] = {{0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A}, {1000, 0xCE, 0xFA}};
  for (const Case& c : cases) {
    EXPECT_EQ(LinearToUlaw(c.sample), c.ulaw) << c.sample;
    EXPECT_EQ(LinearToAlaw(c.sample), c.alaw) << c.sample;
  }
  // Each code decodes to a value that encodes to the same code, and the
  // error of a round trip stays within the step of its segment.
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(LinearToUlaw(UlawToLinear(static_cast<uint8_t>(code))), code == 0x7F ? 0xFF : code) << code;
    EXPECT_EQ(LinearToAlaw(AlawToLinear(static_cast<uint8_t>(code))), code) << code;
  }
  for (int sample = -32768; sample <= 32767; sample += 7) {
    int magnitude = sample < 0 ? -sample : sample;
    int allowed = magnitude / 16 + 16;
    EXPECT_NEAR(UlawToLinear(LinearToUlaw(static_cast<int16_t>(sample))), sample, allowed) << sample;
    EXPECT_NEAR(AlawToLinear(LinearToAlaw(static_cast<int16_t>(sample))), sample, allowed) << sample;
  }
}

TEST(CallAudioTest, WholeFramesPaddedWithSilence) {
  std::string samples(2 * 170, '\0');
  samples[0] = static_cast<char>(0xE8);  // 1000
  samples[1] = 0x03;
  auto audio = EncodeAudio(samples);
  ASSERT_EQ(audio->Frames(), 2u);
  ASSERT_EQ(audio->ulaw.size(), 320u);
  EXPECT_EQ(audio->ulaw[0], 0xCE);
  EXPECT_EQ(audio->alaw[0], 0xFA);
  EXPECT_EQ(audio->ulaw[319], 0xFF);
  EXPECT_EQ(audio->alaw[319], 0xD5);
  EXPECT_EQ(EncodeAudio("")->Frames(), 0u);
}

// A message's sound is made once for each version of its file, and kept
// while a call plays it or while it is among the last few asked for.
class AudioCacheTest : public voice::testing::VoiceDirTest {
 protected:
  std::filesystem::path Message(const std::string& name, char level, size_t samples = 800) const {
    Write(name, WavFile(std::string(2 * samples, level)));
    return dir / name;
  }
  Settings settings;
};

TEST_F(AudioCacheTest, AMessageChangedIsReadAgainAndOnlyTheLastFewAreKept) {
  AudioCache cache(settings);
  const std::filesystem::path message = Message("WKUP0700.zvd", 0x10);
  std::shared_ptr<const CallAudio> first = cache.Get(message, false);
  EXPECT_EQ(cache.Get(message, false), first) << "the same version is made once";
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"rewritten in place, the same size",
       [&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         Message("WKUP0700.zvd", 0x30);
       }},
      {"a file renamed over it", [&] { std::filesystem::rename(Message("new.zvd", 0x50), message); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<const CallAudio> before = cache.Get(message, false);
    c.change();
    std::shared_ptr<const CallAudio> after = cache.Get(message, false);
    EXPECT_NE(after->ulaw, before->ulaw) << "the guest hears the message as it is now";
  }

  // A dialer that runs for weeks: sounds nobody plays are let go.
  std::weak_ptr<const CallAudio> unplayed = cache.Get(Message("WKUP0600.zvd", 0x20), false);
  std::shared_ptr<const CallAudio> playing = cache.Get(Message("WKUP0601.zvd", 0x22), false);
  for (int minute = 2; minute < 40; ++minute)
    cache.Get(Message("WKUP06" + std::to_string(minute) + ".zvd", 0x24), false);
  EXPECT_TRUE(unplayed.expired());
  EXPECT_EQ(cache.Get(dir / "WKUP0601.zvd", false), playing) << "a sound a call plays is kept";
}

TEST(UriHostTest, TheHostAndPortOfAUri) {
  struct Case {
    std::string uri;
    std::string host;
    int port;
  } cases[] = {
      {"sip:pbx.example", "pbx.example", 5060},
      {"sip:0@10.0.0.5:5070;transport=udp", "10.0.0.5", 5070},
      {"sip:4930123456@sip.provider.example", "sip.provider.example", 5060},
      {"sip:[fd00::5]:5080", "fd00::5", 5080},
      {"<sip:0@host>", "host", 5060},
  };
  for (const Case& c : cases) {
    HostPort found = UriHost(c.uri);
    EXPECT_EQ(found.host, c.host) << c.uri;
    EXPECT_EQ(found.port, c.port) << c.uri;
  }
  for (const char* bad : {"sip:", "sip:0@", "sip:host:0", "sip:host:99999", "sip:host:x", "sip:[fd00::5"})
    EXPECT_THROW(UriHost(bad), Failure) << bad;
  EXPECT_EQ(JoinHostPort("10.0.0.5", 5060), "10.0.0.5:5060");
  EXPECT_EQ(JoinHostPort("fd00::5", 5060), "[fd00::5]:5060");
}

Settings Sip(const std::string& extra, const std::string& uri = "sip:{number}@127.0.0.1:5070") {
  return ParseSettings("backend = sip\nsip_uri = " + uri + "\n" + extra, "zfax.conf", "/own");
}

TEST(UaConfigTest, TheAccountTheRouteAndTheLogin) {
  UaConfig direct = MakeUaConfig(Sip("caller_number = 200\n"));
  EXPECT_EQ(direct.fromUri, "sip:200@localhost");
  EXPECT_EQ(direct.contactUser, "200");
  EXPECT_EQ(direct.route, "") << "an address in sip_uri is sent to directly";
  EXPECT_EQ(direct.registrar, "");
  EXPECT_EQ(direct.localAddress, "127.0.0.1");
  EXPECT_EQ(MakeUaConfig(Sip("")).fromUri, "sip:wakeup@localhost");

  UaConfig account =
      MakeUaConfig(Sip("account = sip:desk@127.0.0.1\nregistrar = sip:localhost:5071\n"
                       "password = pw\n"));
  EXPECT_EQ(account.fromUri, "sip:desk@127.0.0.1");
  EXPECT_EQ(account.authUser, "desk") << "the account's user without auth_user";
  EXPECT_EQ(account.registrar, "sip:localhost:5071");
  EXPECT_EQ(account.route.rfind("sip:", 0), 0u);
  EXPECT_TRUE(account.route.ends_with(":5071")) << "libre adds ;lr itself: " << account.route;
  EXPECT_EQ(account.route.find("localhost"), std::string::npos) << "looked up: " << account.route;
  EXPECT_NE(account.registrarAt.find("sip:localhost:5071 ("), std::string::npos) << account.registrarAt;
  EXPECT_EQ(MakeUaConfig(Sip("account = sip:desk@h\nregistrar = sip:127.0.0.1\nauth_user = login-7\n")).authUser,
            "login-7");
  EXPECT_EQ(MakeUaConfig(Sip("interface = 127.0.0.1\n")).localAddress, "127.0.0.1");
  EXPECT_EQ(MakeUaConfig(Sip("interface = lo\n")).localAddress, "127.0.0.1");
}

TEST(UaConfigTest, FailuresNameWhatIsWrong) {
  struct Case {
    std::string extra;
    std::string reason;
    std::string uri = "sip:{number}@127.0.0.1:5070";
  } cases[] = {
      {"interface = zfx-none9\n", "the network interface \"zfx-none9\" does not exist"},
      {"account = sip:desk@h\nregistrar = sip:no-such-host.invalid\n",
       "cannot resolve the registrar host no-such-host.invalid"},
      {"", "no host in sip:0@", "sip:{number}@"},
      {"", "cannot resolve the SIP host pbx.invalid", "sip:{number}@pbx.invalid"},
  };
  for (const Case& c : cases) {
    try {
      MakeUaConfig(Sip(c.extra, c.uri));
      ADD_FAILURE() << c.extra << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()).rfind(c.reason, 0), 0u) << failure.what();
    }
  }
}

}  // namespace
}  // namespace wkup::voice::sip

namespace wkup::voice::sip {
namespace {

// SDES (RFC 4568): only our suite with one inline key of its length; a
// key with an MKI, another suite or a broken key is not taken.
TEST(SdesTest, CryptoAttributesOfOurSuiteAreReadAndWritten) {
  SrtpKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  std::string value = CryptoValue("3", key);
  EXPECT_EQ(value.rfind("3 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u) << value;
  std::optional<SdesCrypto> read = ParseCrypto(value);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tag, "3");
  EXPECT_EQ(read->key, key);
  EXPECT_TRUE(ParseCrypto(value + "|2^31")) << "a lifetime";
  EXPECT_TRUE(ParseCrypto(value + " UNENCRYPTED_SRTCP")) << "session parameters are left aside";
  const std::string key64 = value.substr(value.find("inline:") + 7);
  const char* refused[] = {
      "",
      "1 AES_CM_128_HMAC_SHA1_32 inline:",
      "1 AES_256_CM_HMAC_SHA1_80 inline:",
      "x AES_CM_128_HMAC_SHA1_80 inline:",
      "1 AES_CM_128_HMAC_SHA1_80 inline:short",
  };
  for (const char* head : refused) {
    std::string text = std::string(head) + (std::string(head).ends_with("inline:") ? key64 : "");
    EXPECT_FALSE(ParseCrypto(text)) << text;
  }
  EXPECT_FALSE(ParseCrypto(value + "|2^20|1:4")) << "an MKI";
  EXPECT_NE(NewSrtpKey(), NewSrtpKey());
}

}  // namespace
}  // namespace wkup::voice::sip
