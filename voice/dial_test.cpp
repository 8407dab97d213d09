#include "voice/dial.h"

#include <gtest/gtest.h>

#include "base/failure.h"

namespace wkup::voice {
namespace {

struct HostileNumber {
  std::string number;
  std::string uri;      // from sip:{number}@pbx.example.net
  std::string channel;  // from SIP/{number}
};

const HostileNumber kHostile[] = {
    {"555-0100", "sip:5550100@pbx.example.net", "SIP/5550100"},
    {"555;0100;transport=tcp", "sip:5550100transporttcp@pbx.example.net", "SIP/5550100transporttcp"},
    {"555\"0100'", "sip:5550100@pbx.example.net", "SIP/5550100"},
    {"555@evil.example.com", "sip:555evilexamplecom@pbx.example.net", "SIP/555evilexamplecom"},
    {"../../etc/passwd", "sip:etcpasswd@pbx.example.net", "SIP/etcpasswd"},
    {" 555 01 00 ", "sip:5550100@pbx.example.net", "SIP/5550100"},
    {"+49 (30) 1234#9*1", "sip:+49301234%239*1@pbx.example.net", "SIP/+49301234#9*1"},
    {"555\r\nChannel: Local/1\x1b", "sip:555ChannelLocal1@pbx.example.net", "SIP/555ChannelLocal1"},
    {"<sip:x>|$(reboot)`id`", "sip:sipxrebootid@pbx.example.net", "SIP/sipxrebootid"},
    {"\xe9\xff"
     "5",
     "sip:5@pbx.example.net", "SIP/5"},
};

TEST(DialTest, HostileNumbersKeepOnlyDialCharacters) {
  for (const HostileNumber& h : kHostile) {
    EXPECT_EQ(BuildSipUri("sip:{number}@pbx.example.net", h.number), h.uri) << h.number;
    EXPECT_EQ(BuildChannel("SIP/{number}", h.number), h.channel) << h.number;
  }
}

TEST(DialTest, ALongNumberStaysWhole) {
  std::string number(200, '7');
  EXPECT_EQ(BuildSipUri("sip:{number}@h", number), "sip:" + number + "@h");
  std::string mixed;
  for (int i = 0; i < 40; ++i) mixed += "1;@ \"";
  EXPECT_EQ(BuildSipUri("sip:{number}@h", mixed), "sip:" + std::string(40, '1') + "@h");
}

TEST(DialTest, ANumberWithNothingToDialFails) {
  for (const char* number : {"", "   ", ";;@..", "#", "+*", "\x01\x02"}) {
    EXPECT_THROW(BuildSipUri("sip:{number}@h", number), Failure) << number;
    EXPECT_THROW(BuildChannel("SIP/{number}", number), Failure) << number;
  }
}

}  // namespace
}  // namespace wkup::voice
