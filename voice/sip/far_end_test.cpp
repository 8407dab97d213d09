#include "voice/sip/far_end.h"

#include <gtest/gtest.h>

#include <string>

namespace wkup::voice::sip {
namespace {

// An SDP of the far end with the given m= line and attributes.
std::string Sdp(const std::string& media, const std::string& attributes = "",
                const std::string& connection = "c=IN IP4 10.201.7.2\r\n") {
  return "v=0\r\no=phone 1 1 IN IP4 10.201.7.2\r\ns=-\r\n" + connection + "t=0 0\r\n" + media + "\r\n" +
         attributes;
}

struct Case {
  std::string name;
  std::string sdp;
  bool usable;
  bool alaw;
  int payloadType;
  int eventType;
  std::string problem;  // how it starts
};

TEST(FarEndSdpTest, PcmuAndPcmaWithOrWithoutRtpmap) {
  const Case cases[] = {
      {"linphone: a=rtpmap only for the events",
       Sdp("m=audio 7078 RTP/AVP 0 8 101", "a=rtpmap:101 telephone-event/8000\r\n"), true, false, 0, 101, ""},
      {"no a=rtpmap at all, PCMA", Sdp("m=audio 7078 RTP/AVP 8"), true, true, 8, -1, ""},
      {"the far end's order counts", Sdp("m=audio 7078 RTP/AVP 8 0"), true, true, 8, -1, ""},
      {"named as usual", Sdp("m=audio 7078 RTP/AVP 0", "a=rtpmap:0 PCMU/8000\r\n"), true, false, 0, -1, ""},
      {"PCMA on a dynamic type", Sdp("m=audio 7078 RTP/AVP 96", "a=rtpmap:96 PCMA/8000\r\n"), true, true, 96, -1,
       ""},
      {"events on another type", Sdp("m=audio 7078 RTP/AVP 0 97", "a=rtpmap:97 telephone-event/8000\r\n"), true,
       false, 0, 97, ""},
      {"the far end only receives", Sdp("m=audio 7078 RTP/AVP 0", "a=recvonly\r\n"), true, false, 0, -1, ""},
      {"the address on the media line", Sdp("m=audio 7078 RTP/AVP 0", "c=IN IP4 10.201.7.9\r\n", ""), true, false,
       0, -1, ""},
      {"G.729 only", Sdp("m=audio 7078 RTP/AVP 18", "a=rtpmap:18 G729/8000\r\n"), false, false, -1, -1,
       "the far end takes only G729"},
      {"G.729 unnamed, and events", Sdp("m=audio 7078 RTP/AVP 18 101", "a=rtpmap:101 telephone-event/8000\r\n"),
       false, false, -1, 101, "the far end takes only payload type 18"},
      {"type 0 named otherwise", Sdp("m=audio 7078 RTP/AVP 0", "a=rtpmap:0 G729/8000\r\n"), false, false, -1, -1,
       "the far end takes only G729"},
      {"PCMU at another rate", Sdp("m=audio 7078 RTP/AVP 0", "a=rtpmap:0 PCMU/16000\r\n"), false, false, -1, -1,
       "the far end takes only PCMU"},
      {"PCMU in stereo", Sdp("m=audio 7078 RTP/AVP 96", "a=rtpmap:96 PCMU/8000/2\r\n"), false, false, -1, -1,
       "the far end takes only PCMU"},
      {"a format id that is no payload type", Sdp("m=audio 7078 RTP/AVP abc"), false, false, -1, -1,
       "the far end takes only a format that is no payload type"},
      {"no address", Sdp("m=audio 7078 RTP/AVP 0", "", "c=IN IP4 0.0.0.0\r\n"), false, false, 0, -1,
       "the far end gives no address to send audio to"},
      {"no connection line at all", Sdp("m=audio 7078 RTP/AVP 0", "", ""), false, false, 0, -1,
       "the far end gives no address to send audio to"},
      {"the audio refused", Sdp("m=audio 0 RTP/AVP 0"), false, false, -1, -1,
       "the far end refused the audio (port 0)"},
      {"sendonly", Sdp("m=audio 7078 RTP/AVP 0", "a=sendonly\r\n"), false, false, 0, -1,
       "the far end takes no audio (sendonly or inactive)"},
      {"inactive", Sdp("m=audio 7078 RTP/AVP 0", "a=inactive\r\n"), false, false, 0, -1,
       "the far end takes no audio (sendonly or inactive)"},
      {"not SDP", "Signal=5\r\n", false, false, -1, -1, "the far end's SDP cannot be read ("},
      {"another version", "v=1\r\n", false, false, -1, -1, "the far end's SDP cannot be read ("},
      {"empty", "", false, false, -1, -1, "the far end's SDP cannot be read ("},
  };
  for (bool offer : {false, true}) {
    for (const Case& c : cases) {
      std::string name = c.name + (offer ? " (an offer)" : " (an answer)");
      FarEndAudio audio = ReadFarEndSdp(c.sdp, offer);
      EXPECT_EQ(audio.usable, c.usable) << name << ": " << audio.problem;
      EXPECT_EQ(audio.problem.rfind(c.problem, 0), 0u) << name << ": " << audio.problem;
      if (!c.usable && c.problem.empty()) continue;
      if (c.usable || c.payloadType >= 0) {
        EXPECT_EQ(audio.payloadType, c.payloadType) << name;
        EXPECT_EQ(audio.alaw, c.alaw) << name;
      }
      if (c.problem.rfind("the far end's SDP", 0) != 0) {
        EXPECT_EQ(audio.eventType, c.eventType) << name;
      }
    }
  }
}

TEST(FarEndSdpTest, TheAddressToSendTo) {
  FarEndAudio audio = ReadFarEndSdp(Sdp("m=audio 7078 RTP/AVP 0"), false);
  EXPECT_EQ(audio.address.Text(), "10.201.7.2:7078");
  FarEndAudio v6 = ReadFarEndSdp(Sdp("m=audio 7078 RTP/AVP 8", "", "c=IN IP6 fd00::7\r\n"), true);
  EXPECT_TRUE(v6.usable) << v6.problem;
  EXPECT_EQ(v6.address.Text(), "[fd00::7]:7078");
}

TEST(FarEndSdpTest, AProblemNamesAFewOfTheFormats) {
  AudioLine line;
  line.address = Ipv4Endpoint(0x0AC90702, 7078);
  for (int pt : {18, 4, 9, 3, 97}) line.formats.push_back({pt, pt == 97 ? std::string(200, 'X') : "", 8000, 1});
  FarEndAudio audio = ChooseFarEndAudio(line);
  EXPECT_FALSE(audio.usable);
  EXPECT_EQ(audio.problem,
            "the far end takes only payload type 18, payload type 4, payload type 9, payload type 3, …");
  line.formats = {{101, "telephone-event", 8000, 1}};
  EXPECT_EQ(ChooseFarEndAudio(line).problem, "the far end names no audio format");
}

TEST(PayloadTypeTest, DigitsUpTo127) {
  EXPECT_EQ(PayloadTypeOf("0"), 0);
  EXPECT_EQ(PayloadTypeOf("127"), 127);
  for (const char* bad : {"", "128", "-1", "1a", "0x8", "0008", " 8"}) EXPECT_EQ(PayloadTypeOf(bad), -1) << bad;
}

}  // namespace
}  // namespace wkup::voice::sip
