#include <gtest/gtest.h>

#include "base/failure.h"
#include "voice/baresip_control.h"
#include "voice/sip_engine.h"

namespace wkup::voice {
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
  trace.key = key;
  trace.seconds = seconds;
  trace.reason = reason;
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
  };
  for (const TraceCase& c : cases) {
    CallResult result = ClassifyCall(c.trace, c.acknowledge, 30);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.detail, c.detail) << c.name;
  }
}

TEST(BaresipFilesTest, TheAccountHoldsTheCallerTheLoginAndThePassword) {
  Settings s = DefaultSettings("/own");
  EXPECT_EQ(BaresipAccount(s, "/t/silence.wav"),
            "\"Wake-up call\" <sip:wakeup@localhost>;audio_codecs=pcmu,pcma;answermode=manual;"
            "audio_source=aufile,/t/silence.wav;regint=0\n");
  s.callerNumber = "5550000";
  s.callerName.clear();
  EXPECT_EQ(
      BaresipAccount(s, "/s.wav"),
      "<sip:5550000@localhost>;audio_codecs=pcmu,pcma;answermode=manual;audio_source=aufile,/s.wav;regint=0\n");
  s.account = "sip:desk@example.net";
  s.registrar = "sip:reg.example.net";
  s.password = "pw!1";
  s.authUser = "hotel-7781";
  EXPECT_EQ(BaresipAccount(s, "/s.wav"),
            "<sip:desk@example.net>;audio_codecs=pcmu,pcma;answermode=manual;audio_source=aufile,/s.wav;"
            "outbound=\"sip:reg.example.net\";regint=3600;auth_user=hotel-7781;auth_pass=pw!1\n");
  EXPECT_EQ(BaresipAccount(s, "/s.wav", false),
            "<sip:desk@example.net>;audio_codecs=pcmu,pcma;answermode=manual;audio_source=aufile,/s.wav;"
            "outbound=\"sip:reg.example.net\";regint=0;auth_user=hotel-7781;auth_pass=pw!1\n")
      << "a line of the account calls through the registrar without registering";
}

TEST(BaresipFilesTest, TheConfigHasNoSoundCardAndItsControlOnLoopback) {
  Settings s = DefaultSettings("/own");
  std::string config = BaresipConfig(s, 40123);
  EXPECT_NE(config.find("ctrl_tcp_listen\t127.0.0.1:40123\n"), std::string::npos);
  EXPECT_NE(config.find("module_app\tctrl_tcp.so\n"), std::string::npos);
  EXPECT_NE(config.find("audio_player\taubridge,"), std::string::npos);
  EXPECT_NE(config.find("call_max_calls\t8\n"), std::string::npos) << "channels 4, and room for refused ones";
  EXPECT_EQ(config.find("alsa"), std::string::npos);
  EXPECT_EQ(config.find("net_interface"), std::string::npos);
  s.interface = "eth1";
  s.channels = 100;
  config = BaresipConfig(s, 1);
  EXPECT_NE(config.find("net_interface\teth1\n"), std::string::npos);
  EXPECT_NE(config.find("call_max_calls\t104\n"), std::string::npos);
}

TEST(BaresipFilesTest, MaskSecretHidesEveryAppearance) {
  EXPECT_EQ(MaskSecret("auth pw1 failed for pw1", "pw1"), "auth **** failed for ****");
  EXPECT_EQ(MaskSecret("nothing", ""), "nothing");
}

TEST(BaresipControlTest, JsonObjectsGiveTheirTopLevelMembers) {
  auto event =
      ParseJsonObject(R"({"event":true,"type":"CALL_RTCP","class":"call","id":"ed34","param":"a\"b\\c\u00e9\n",)"
                      R"("rtcp_stats":{"tx":{"sent":0},"rx":{"sent":[1,"}"]}},"rtt":0})");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["event"], "true");
  EXPECT_EQ((*event)["type"], "CALL_RTCP");
  EXPECT_EQ((*event)["param"], "a\"b\\c\xc3\xa9\n");
  EXPECT_EQ((*event)["rtt"], "0");
  EXPECT_EQ(event->count("rtcp_stats"), 1u);
  EXPECT_EQ(event->count("tx"), 0u) << "nested members are not top-level ones";
  EXPECT_TRUE(ParseJsonObject(" { } ").has_value());
  for (const char* bad : {"", "[]", "{", R"({"a":})", R"({"a":"b")", R"({"a":"b"} x)", R"({"a" "b"})",
                          R"({"a":"\u12"})", R"({"a":{"b":1})"})
    EXPECT_FALSE(ParseJsonObject(bad).has_value()) << bad;
}

TEST(BaresipControlTest, CommandTextIsQuotedSafely) {
  EXPECT_EQ(JsonString("sip:5550100@pbx"), "\"sip:5550100@pbx\"");
  EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
  auto back = ParseJsonObject("{\"x\":" + JsonString("q\"\\\x01z") + "}");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["x"], "q\"\\\x01z");
}

TEST(BaresipControlTest, NetstringsArriveInPieces) {
  std::string stream = Netstring("{\"a\":1}") + Netstring("") + Netstring("xyz,12:");
  EXPECT_EQ(stream, "7:{\"a\":1},0:,7:xyz,12:,");
  NetstringReader reader;
  std::vector<std::string> frames;
  for (char c : stream) {
    reader.Feed(std::string(1, c));
    while (auto frame = reader.Next()) frames.push_back(*frame);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"{\"a\":1}", "", "xyz,12:"}));
  for (const char* bad : {"x:", "3:abcd", "-1:", "99999999999:", "123456789"}) {
    NetstringReader broken;
    broken.Feed(bad);
    EXPECT_THROW(while (broken.Next()){}, Failure) << bad;
  }
}

}  // namespace
}  // namespace wkup::voice
