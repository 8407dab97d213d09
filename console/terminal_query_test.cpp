// The terminal's answers taken apart from the keys typed meanwhile, and
// what its report of "Alt sends Esc" makes the program send.
#include "console/terminal_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wkup {
namespace {

// Every slot answered, as mlterm words it (ST) or as xterm does (BEL).
std::string SlotAnswers(const char* end) {
  std::string answers;
  for (int slot = 0; slot < 16; ++slot) answers += "\x1b]4;" + std::to_string(slot) + ";rgb:aaaa/0000/5555" + end;
  return answers;
}

constexpr const char* kAttributes = "\x1b[?63;1;2;3;4;6;7;15;18;22;29c";

TEST(TerminalQuery, AsksForTheSlotsAndTheModeBeforeTheAttributesThatEndTheAnswers) {
  const std::string query = PaletteQuery();
  EXPECT_EQ(query.rfind("\x1b]4;0;?\a", 0), 0u);
  EXPECT_NE(query.find("\x1b]4;15;?\a"), std::string::npos);
  const std::string end = "\x1b[?1036$p\x1b[c";
  EXPECT_TRUE(query.size() > end.size() && query.substr(query.size() - end.size()) == end) << query;
}

TEST(TerminalQuery, TheModeReportIsTakenApartFromTheSlotsAndTheTypedKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // as they arrive
    ModeReport report;
    std::string typed;
  };
  const std::string mode = "\x1b[?1036;2$y";
  const Case cases[] = {
      {"mlterm", {SlotAnswers("\x1b\\") + mode + kAttributes}, ModeReport::Reset, ""},
      {"xterm", {SlotAnswers("\a") + mode + kAttributes}, ModeReport::Reset, ""},
      {"cut inside the report",
       {SlotAnswers("\a") + "\x1b[?1036;", "2$", "y" + std::string(kAttributes)},
       ModeReport::Reset,
       ""},
      {"keys around it",
       {"a" + SlotAnswers("\a") + "b" + mode + "c" + kAttributes + "d"},
       ModeReport::Reset,
       "abcd"},
      {"set", {"\x1b[?1036;1$y", kAttributes}, ModeReport::Set, ""},
      {"set for good", {"\x1b[?1036;3$y", kAttributes}, ModeReport::AlwaysSet, ""},
      {"reset for good", {"\x1b[?1036;4$y", kAttributes}, ModeReport::AlwaysReset, ""},
      {"unknown to the terminal (urxvt)", {"\x1b[?1036;0$y", kAttributes}, ModeReport::Unknown, ""},
      {"no report (st)", {SlotAnswers("\a") + "\x1b[?6c"}, ModeReport::None, ""},
      {"another mode's report", {"\x1b[?1049;2$y", kAttributes}, ModeReport::None, ""},
      {"a state out of range", {"\x1b[?1036;7$y", kAttributes}, ModeReport::None, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteReplies replies;
    for (const std::string& piece : c.pieces) replies.Feed(piece);
    EXPECT_TRUE(replies.Done());
    EXPECT_EQ(replies.MetaSendsEscape(), c.report);
    EXPECT_EQ(replies.Typed(), c.typed);
  }
}

TEST(TerminalQuery, SlotsAnsweredAreKeptEachAsTheSequenceThatSetsItAgain) {
  PaletteReplies replies;
  replies.Feed(SlotAnswers("\x1b\\") + kAttributes);
  EXPECT_TRUE(replies.AllSlots());
  EXPECT_EQ(replies.Slots()[9], "\x1b]4;9;rgb:aaaa/0000/5555\x1b\\");
  PaletteReplies some;
  some.Feed("\x1b]4;0;rgb:0000/0000/0000\a" + std::string(kAttributes));
  EXPECT_TRUE(some.Done());
  EXPECT_FALSE(some.AllSlots());
}

// An Alt+ESC then "[?..." typed by hand is no report once a byte that ends
// none follows: the bytes are keys.
TEST(TerminalQuery, BytesThatOnlyBeginAReportAreKeys) {
  PaletteReplies replies;
  replies.Feed("\x1b[?1036$x");
  replies.Feed(kAttributes);
  EXPECT_EQ(replies.MetaSendsEscape(), ModeReport::None);
  EXPECT_EQ(replies.Typed(), "\x1b[?1036$x");
}

TEST(TerminalQuery, AltSendsEscIsTurnedOnWhereItIsResetAndGivenBackAsItWas) {
  struct Case {
    ModeReport report;
    bool xterm;
    const char* on;
    const char* off;
  };
  const Case cases[] = {
      {ModeReport::Reset, false, "\x1b[?1036h", "\x1b[?1036l"},
      {ModeReport::Reset, true, "\x1b[?1036h", "\x1b[?1036l"},
      {ModeReport::Set, true, "", ""},
      {ModeReport::AlwaysSet, false, "", ""},
      {ModeReport::AlwaysReset, true, "", ""},
      {ModeReport::Unknown, false, "", ""},
      {ModeReport::Unknown, true, "\x1b[?1036s\x1b[?1036h", "\x1b[?1036l\x1b[?1036r"},
      {ModeReport::None, false, "", ""},
      {ModeReport::None, true, "\x1b[?1036s\x1b[?1036h", "\x1b[?1036l\x1b[?1036r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.report)) + (c.xterm ? " xterm" : ""));
    ModeSwitch s = MetaSendsEscapeSwitch(c.report, c.xterm);
    EXPECT_EQ(s.on, c.on);
    EXPECT_EQ(s.off, c.off);
  }
}

}  // namespace
}  // namespace wkup
