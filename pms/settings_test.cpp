#include "pms/settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/failure.h"

namespace wkup::pms {
namespace {

Settings Parse(const std::string& text) { return ParseSettings(text, "pms.conf"); }

std::string Refusal(const std::string& text) {
  try {
    Parse(text);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

sockaddr_storage Peer(const char* address) {
  sockaddr_storage peer{};
  auto& in = reinterpret_cast<sockaddr_in&>(peer);
  auto& in6 = reinterpret_cast<sockaddr_in6&>(peer);
  if (inet_pton(AF_INET, address, &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, address, &in6.sin6_addr), 1) << address;
    in6.sin6_family = AF_INET6;
  }
  return peer;
}

TEST(PmsSettingsTest, ListenWithItsAllowList) {
  Settings settings = Parse(
      "# the PMS\nlisten = 192.0.2.5:5010\nallow = 192.0.2.10 10.1.0.0/16 fd00::/8\n"
      "charset = cp1252\nalive_seconds = 30\n");
  EXPECT_EQ(settings.role, Role::Listen);
  EXPECT_EQ(settings.endpoint, (HostPort{"192.0.2.5", 5010}));
  EXPECT_EQ(settings.charset, Charset::Cp1252);
  EXPECT_EQ(settings.aliveSeconds, 30);
  EXPECT_EQ(settings.answerMinutes, 240);
  for (const char* allowed : {"192.0.2.10", "10.1.255.3", "fd12::1", "::ffff:192.0.2.10"})
    EXPECT_TRUE(PeerAllowed(settings, Peer(allowed))) << allowed;
  for (const char* stranger : {"192.0.2.11", "10.2.0.1", "fe80::1", "::1", "127.0.0.1"})
    EXPECT_FALSE(PeerAllowed(settings, Peer(stranger))) << stranger;
}

TEST(PmsSettingsTest, ConnectToANameOrAnIpv6Address) {
  Settings settings = Parse("connect = pms.hotel.example:5010\n");
  EXPECT_EQ(settings.role, Role::Connect);
  EXPECT_EQ(settings.endpoint, (HostPort{"pms.hotel.example", 5010}));
  EXPECT_TRUE(PeerAllowed(settings, Peer("198.51.100.7")));  // whatever the name led to
  settings = Parse("connect = [2001:db8::7]:5010\nallow = 2001:db8::7\n");
  EXPECT_EQ(settings.endpoint, (HostPort{"2001:db8::7", 5010}));
  EXPECT_FALSE(PeerAllowed(settings, Peer("2001:db8::8")));
}

TEST(PmsSettingsTest, RefusesWithTheLineAndTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "pms.conf: neither \"listen = ADDRESS:PORT\" nor \"connect = HOST:PORT\" is given"},
      {"listen = 127.0.0.1:5010\n",
       "pms.conf: \"listen\" needs \"allow\": the addresses of the PMS, which alone may connect"},
      {"listen = :5010\nallow = 127.0.0.1\n",
       "pms.conf:1: bad value for \"listen\": the address is missing (no address is taken for granted)"},
      {"listen = localhost:5010\n",
       "pms.conf:1: \"listen\" takes the address to listen on (an address of this machine), not a name"},
      {"connect = pms:0\n", "pms.conf:1: bad value for \"connect\": the port is not a number from 1 to 65535"},
      {"connect = pms:5010\nlisten = 127.0.0.1:5010\nallow = 127.0.0.1\n",
       "pms.conf: \"listen\" and \"connect\" are both given: the link is one or the other"},
      {"connect = pms:5010\nconnect = pms:5011\n", "pms.conf:2: \"connect\" given twice (lines 1 and 2)"},
      {"connect = pms;rm -rf /:5010\n",
       "pms.conf:1: bad value for \"connect\": the host holds a character a host name or address cannot"},
      {"connect = pms:1\nallow = 10.0.0.0/33\n",
       "pms.conf:2: bad value for \"allow\": \"10.0.0.0/33\" is no address or ADDRESS/BITS"},
      {"connect = pms:1\ntelephone = prefix\n",
       "pms.conf:2: bad value for \"telephone\" (same, prefix DIGITS or table)"},
      {"connect = pms:1\ntelephone = table\n",
       "pms.conf: \"telephone = table\" needs \"room ROOM = NUMBER\" lines"},
      {"connect = pms:1\nroom 101 = 2101\n", "pms.conf: \"room ROOM = NUMBER\" lines need \"telephone = table\""},
      {"connect = pms:1\nroom 101 = 210123456789012\n",
       "pms.conf:2: room 101: \"210123456789012\" is no telephone number (up to 14 characters)"},
      {"connect = pms:1\nrooms = 200-100\n", "pms.conf:2: rooms: 200-100 ends before it starts"},
      {"connect = pms:1\ncharset = ebcdic\n",
       "pms.conf:2: bad value for \"charset\" (utf-8, cp437, latin1 or cp1252)"},
      {"connect = pms:1\nalive_seconds = 0\n",
       "pms.conf:2: bad value for \"alive_seconds\" (a whole number from 1 to 3600)"},
      {"connect = pms:1\nlanguage EA = english\n",
       "pms.conf:2: language EA: \"english\" is no language code (en, de ...)"},
      {"connect = pms:1\nport 5010\n", "pms.conf:2: expected \"key = value\""},
      {"connect = pms:1\nlisten_address = 1\n", "pms.conf:2: unknown key \"listen_address\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.text), c.reason) << c.text;
}

TEST(PmsSettingsTest, TheRoomsTelephone) {
  struct Case {
    const char* settings;
    const char* room;
    RoomRefusal refusal;
    const char* telephone;
  } cases[] = {
      {"", "101", RoomRefusal::None, "101"},
      {"", "1 01", RoomRefusal::Unknown, ""},
      {"", "101;reboot", RoomRefusal::Unknown, ""},
      {"telephone = prefix 80\n", "101", RoomRefusal::None, "80101"},
      {"telephone = prefix 8000000\n", "12345678", RoomRefusal::Unknown, ""},  // longer than a Phone field
      {"telephone = table\nroom 101 = 555-0101\n", "101", RoomRefusal::None, "555-0101"},
      {"telephone = table\nroom 101 = 555-0101\n", "102", RoomRefusal::Unknown, ""},
      {"rooms = 100-199 PH1\n", "150", RoomRefusal::None, "150"},
      {"rooms = 100-199 PH1\n", "0150", RoomRefusal::None, "0150"},
      {"rooms = 100-199 PH1\n", "PH1", RoomRefusal::None, "PH1"},
      {"rooms = 100-199 PH1\n", "200", RoomRefusal::NotAllowed, ""},
      {"rooms = 100-199 PH1\n", "1500", RoomRefusal::NotAllowed, ""},
      {"rooms = 100-199 PH1\n", "PH2", RoomRefusal::NotAllowed, ""},
      {"telephone = table\nroom 101 = 2101\nrooms = 102\n", "101", RoomRefusal::NotAllowed, ""},
  };
  for (const Case& c : cases) {
    Settings settings = Parse(std::string("connect = pms:1\n") + c.settings);
    RoomTelephone telephone = TelephoneOf(settings, c.room);
    EXPECT_EQ(telephone.refusal, c.refusal) << c.settings << c.room;
    EXPECT_EQ(telephone.telephone, c.telephone) << c.settings << c.room;
  }
}

TEST(PmsSettingsTest, TheExampleThatIsShippedReads) {
  std::ifstream example(WKUP_PMS_EXAMPLE);
  std::string text((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  Settings settings = Parse(text);
  EXPECT_EQ(settings.role, Role::Listen);
  EXPECT_EQ(settings.allowText, std::vector<std::string>{"192.0.2.10"});
}

TEST(PmsSettingsTest, Languages) {
  Settings settings = Parse("connect = pms:1\nlanguage EA = en\nlanguage GE = DE\n");
  EXPECT_EQ(LanguageOf(settings, "EA"), "en");
  EXPECT_EQ(LanguageOf(settings, "GE"), "de");
  EXPECT_EQ(LanguageOf(settings, "FR"), "fr");
  EXPECT_EQ(LanguageOf(settings, "PT-BR"), "pt-br");
  EXPECT_EQ(LanguageOf(settings, "E1"), std::nullopt);
  EXPECT_EQ(LanguageOf(settings, ""), std::nullopt);
}

}  // namespace
}  // namespace wkup::pms
