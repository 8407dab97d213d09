#include "base/call_line.h"

#include <gtest/gtest.h>

#include "base/escape.h"

namespace wkup {
namespace {

TEST(CallLineTest, EachFieldIsWrittenSoThatItReadsBackAsItself) {
  struct Case {
    const char* what;
    std::string message, number, event, name;
    std::string body;
  } cases[] = {
      {"the log backend's line", "WKUP0700.zvd", "555-0100", "", "", "WKUP0700.zvd 555-0100"},
      {"an end with a name", "WKUP0700.zvd", "555 0100", "end: answered", "ANNA LEE",
       "WKUP0700.zvd 555 0100 -- end: answered -- \"ANNA LEE\""},
      {"a name in code page 437", "WKUP0700.zvd", "555", "end: answered", "Jos\x82 M\x81ller \xcd\xb2",
       "WKUP0700.zvd 555 -- end: answered -- \"Jos\xc3\xa9 M\xc3\xbcller \xe2\x95\x90\xe2\x96\x93\""},
      {"a name's controls, quote and backslash", "WKUP0700.zvd", "555", "", "A\x1b[2J\"\\\x7f",
       "WKUP0700.zvd 555 -- \"A\\x1b[2J\\x22\\x5c\\x7f\""},
      {"a number that looks like an event", "WKUP0700.zvd", "5 -- end: answered", "", "",
       "WKUP0700.zvd 5 \\x2d- end: answered"},
      {"an event that looks like a name", "WKUP0700.zvd", "555", "busy (486 -- \"X\")", "",
       "WKUP0700.zvd 555 -- busy (486 \\x2d- \"X\")"},
      {"far-end text", "WKUP0700.zvd", "555", "busy (486 \x1b[8mBusy\xc2\x9b)", "",
       "WKUP0700.zvd 555 -- busy (486 \\x1b[8mBusy\\xc2\\x9b)"},
      {"a message with a blank", "WKUP 0700.zvd", "555", "end: answered", "",
       "WKUP\\x200700.zvd 555 -- end: answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CallLineBody(c.message, c.number, c.event, c.name), c.body);
    const std::string line = CallLineText(0, c.message, c.number, c.event, c.name);
    std::optional<CallLine> read = ParseCallLine(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(line.substr(0, 20), std::string(read->at) + " ");
    std::string buffer;
    EXPECT_EQ(read->number, LoggedField(c.number, buffer));
    EXPECT_EQ(read->event, LoggedField(c.event, buffer));
    EXPECT_EQ(read->name, LoggedName(c.name));
    EXPECT_EQ(UnescapedField(read->number), c.number) << "the number's bytes back";
    EXPECT_EQ(UnescapedField(read->event), c.event);
    EXPECT_EQ(UnescapedField(read->message), c.message);
    EXPECT_EQ(EscapeLogged(line), line) << "escaped once: a reader shows it as written";
  }
}

TEST(CallLineTest, LinesOfOtherShapesAreNotCalls) {
  for (const char* line : {"garbage line", "2026-12-21 07:10 WKUP0700.zvd 555 -- cut short",
                           "2026-12-21 07:00:01 WKUP0700.zvd", "2026-12-21 07:00:01 WKUP0700.zvd ",
                           "2026-12-21 07:00:01  555", "2026-12-21 07:00:01 WKUP0700.zvd  -- end: answered"})
    EXPECT_FALSE(ParseCallLine(line)) << line;
}

TEST(CallLineTest, TheFinalEventAndTheWakeUpTimeOfALine) {
  struct Case {
    const char* line;
    std::optional<std::string_view> final, time;
    const char* name;
  } cases[] = {
      {"2026-12-21 07:00:12 WKUP0700.zvd 555-0100 -- end: answered -- \"ANNA\"", "answered", "0700", "ANNA"},
      {"2026-12-21 07:00:12 WKUP0700.zvd 555-0100 -- end: answered -- \"\"\r", "answered", "0700", ""},
      {"2026-12-21 07:00:12 WKUP07a0.zvd 555 -- attempt 1 of 4: busy", std::nullopt, "07a0", ""},
      {"2026-12-21 07:00:12 WKUP07000.zvd 555 -- end: missed (17 minutes late)", "missed (17 minutes late)",
       std::nullopt, ""},
      {"2026-12-21 07:00:12 WKUP0700.wav 555", std::nullopt, std::nullopt, ""},
      {"2026-12-21 05:30:46 self-service 5550101 -- by phone: 0630 set for 5550101 -- \"Ann\"", std::nullopt,
       std::nullopt, "Ann"},
  };
  for (const Case& c : cases) {
    std::optional<CallLine> line = ParseCallLine(c.line);
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(line->FinalEvent(), c.final) << c.line;
    EXPECT_EQ(line->WakeTime(), c.time) << c.line;
    EXPECT_EQ(line->name, c.name) << c.line;
  }
}

}  // namespace
}  // namespace wkup
