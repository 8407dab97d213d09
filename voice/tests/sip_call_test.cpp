#include "voice/sip_call.h"

#include <gtest/gtest.h>

namespace wkup::voice {
namespace {

const char kStart[] =
    "baresip v1.0.0 Copyright (C) 2010 - 2020 Alfred E. Heggestad et al.\n"
    "Populated 1 account\n"
    "baresip is ready.\n"
    "//d/di/dia/dial/dial sip:5550100@10.99.0.2\n"
    "ua: using best effort AF: af=AF_INET\n"
    "call: connecting to 'sip:5550100@10.99.0.2'..\n";

struct OutputCase {
  std::string name;
  std::string output;
  bool timedOut;
  Outcome outcome;
  std::string detail;
};

TEST(BaresipOutputTest, TellsTheOutcome) {
  const OutputCase cases[] = {
      {"answered, we hung up",
       std::string(kStart) + "call: SIP Progress: 180 Ringing (/)\r\n"
           "zfax@10.99.0.1: Call established: sip:5550100@10.99.0.2\n"
           "menu: audio error (0,end of file)\n"
           "sip:wakeup@localhost: Call with sip:5550100@10.99.0.2 terminated (duration: 9 secs)\n",
       false, Outcome::Answered, "9 secs"},
      {"answered, far end hung up",
       std::string(kStart) + "zfax@10.99.0.1: Call established: sip:5550100@10.99.0.2\n"
           "sip:5550100@10.99.0.2: session closed: Connection reset by peer\n",
       false, Outcome::Answered, ""},
      {"busy", std::string(kStart) + "sip:5550100@10.99.0.2: session closed: 486 Busy Here\n", false,
       Outcome::Busy, "486 Busy Here"},
      {"busy everywhere", std::string(kStart) + "\x1b[31mx: session closed: 600 Busy Everywhere\x1b[;m\n", false,
       Outcome::Busy, "600 Busy Everywhere"},
      {"unavailable", std::string(kStart) + "x: session closed: 480 Temporarily Unavailable\n", false,
       Outcome::NoAnswer, "480 Temporarily Unavailable"},
      {"not found", std::string(kStart) + "x: session closed: 404 Not Found\n", false, Outcome::Failed,
       "404 Not Found"},
      {"rang out", std::string(kStart) + "call: SIP Progress: 180 Ringing (/)\n", true, Outcome::NoAnswer,
       "rang 30 s"},
      {"silent far end", std::string(kStart), true, Outcome::Failed, "no response in 30 s"},
      {"transport error", std::string(kStart) + "x: session closed: Connection refused\n", false,
       Outcome::Failed, "Connection refused"},
      {"dial refused", "baresip is ready.\nmenu: ua_connect failed: Invalid argument [22]\n", false,
       Outcome::Failed, "menu: ua_connect failed: Invalid argument [22]"},
      {"nothing", "", false, Outcome::Failed, "baresip did not dial"},
  };
  for (const OutputCase& c : cases) {
    BaresipOutput output;
    for (size_t at = 0; at < c.output.size(); at += 7) output.Feed(std::string_view(c.output).substr(at, 7));
    CallResult result = Classify(output, c.timedOut, 30);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.detail, c.detail) << c.name;
  }
}

TEST(BaresipFilesTest, TheAccountHoldsTheCallerAndThePassword) {
  Settings s = DefaultSettings("/own");
  EXPECT_EQ(BaresipAccount(s),
            "\"Wake-up call\" <sip:wakeup@localhost>;audio_codecs=pcmu,pcma;answermode=manual;regint=0\n");
  s.caller_number = "5550000";
  s.caller_name.clear();
  EXPECT_EQ(BaresipAccount(s), "<sip:5550000@localhost>;audio_codecs=pcmu,pcma;answermode=manual;regint=0\n");
  s.account = "sip:desk@example.net";
  s.registrar = "sip:reg.example.net";
  s.password = "pw!1";
  EXPECT_EQ(BaresipAccount(s),
            "<sip:desk@example.net>;audio_codecs=pcmu,pcma;answermode=manual;outbound=\"sip:reg.example.net\";"
            "regint=3600;auth_pass=pw!1\n");
}

TEST(BaresipFilesTest, TheConfigPlaysTheMessageWithoutASoundCard) {
  Settings s = DefaultSettings("/own");
  std::string config = BaresipConfig(s, "/tmp/zfax-sip.x/message.wav");
  EXPECT_NE(config.find("audio_source\taufile,/tmp/zfax-sip.x/message.wav\n"), std::string::npos);
  EXPECT_NE(config.find("audio_player\taubridge,"), std::string::npos);
  EXPECT_EQ(config.find("alsa"), std::string::npos);
  EXPECT_EQ(config.find("net_interface"), std::string::npos);
  s.interface = "eth1";
  EXPECT_NE(BaresipConfig(s, "/m.wav").find("net_interface\teth1\n"), std::string::npos);
}

TEST(BaresipFilesTest, MaskSecretHidesEveryAppearance) {
  EXPECT_EQ(MaskSecret("auth pw1 failed for pw1", "pw1"), "auth **** failed for ****");
  EXPECT_EQ(MaskSecret("nothing", ""), "nothing");
}

}  // namespace
}  // namespace wkup::voice
