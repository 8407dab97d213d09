#include "base/escape.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace wkup {
namespace {

TEST(EscapeTextTest, ControlBytesOfEveryKindAreWrittenAsHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"555-0100", "555-0100"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\x7f\\", "\\x7f\\x5c"},
      {"\x80\x9f", "\\x80\\x9f"},
      {"\xa0\xff", "\xa0\xff"},
      {"x\xc2\x85y", "x\\xc2\\x85y"},  // NEL in UTF-8
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},                          // CSI in UTF-8
      {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // no-break space, e acute
      {"\xc2\xc2\x80", "\xc2\\xc2\\x80"},
      {"end\xc2", "end\xc2"},
      {"\"quoted\"", "\"quoted\""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(EscapeText(text), escaped) << escaped;
  EXPECT_EQ(EscapeQuoted("ANNA \"Q\"\x85"), "ANNA \\x22Q\\x22\\x85");
}

TEST(EscapeTextTest, ALoggedLineKeepsItsEscapesAndLosesRawControls) {
  EXPECT_EQ(EscapeLogged("WKUP0700.zvd 555\\x1b -- ok"), "WKUP0700.zvd 555\\x1b -- ok");
  EXPECT_EQ(EscapeLogged("planted \x1b[8m\xc2\x9b line"), "planted \\x1b[8m\\xc2\\x9b line");
  EXPECT_EQ(EscapeLogged(EscapeText("a\\b\x07")), EscapeText("a\\b\x07"));
  // UTF-8 (a guest's name) stays whole; its C1 controls and lone bytes of that range do not.
  EXPECT_EQ(EscapeLogged("M\xc3\xbcller \xc3\x9c \xe2\x95\x90 \xc2\x85 \x9c \xc3"),
            "M\xc3\xbcller \xc3\x9c \xe2\x95\x90 \\xc2\\x85 \\x9c \xc3");
}

TEST(PercentTest, EncodesWhatCouldSplitALineAndDecodesItBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"WKUP0700.zvd", "WKUP0700.zvd"},
      {"a b\nc", "a%20b%0Ac"},
      {"50%", "50%25"},
      {"\x7f\xc3\xa9", "%7F%C3%A9"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(PercentEncode(text), encoded);
    EXPECT_EQ(PercentDecode(encoded), text);
  }
  for (const char* bad : {"%", "%2", "%zz", "%2g", "x%0a"}) EXPECT_EQ(PercentDecode(bad), std::nullopt) << bad;
}

TEST(JsonStringTest, QuotesBackslashesAndControlBytesAreEscaped) {
  EXPECT_EQ(JsonString("sip:5550100@pbx"), "\"sip:5550100@pbx\"");
  EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
  EXPECT_EQ(JsonString("\x1b\x7f\xc3\xa9"), "\"\\u001b\x7f\xc3\xa9\"");
}

}  // namespace
}  // namespace wkup
