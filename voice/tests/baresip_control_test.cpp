// The test telephones' control of baresip (voice/tests/baresip_control.h).
#include <gtest/gtest.h>

#include "base/failure.h"
#include "voice/tests/baresip_control.h"

namespace wkup::voice {
namespace {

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
