#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"

namespace wkup {
namespace {

using Codes = std::vector<int16_t>;
constexpr int16_t kUnhandled = -static_cast<int16_t>(kUnhandledScanCode);

Codes CodesOf(const std::vector<std::string>& keys) {
  Codes codes;
  for (const std::string& k : keys) {
    EXPECT_TRUE(k.size() == 1 ? k[0] != '\0' : k.size() == 2 && k[0] == '\0') << "bad key text";
    codes.push_back(KeyCodeOf(k));
  }
  return codes;
}

Codes Decode(KeyDecoder& decoder, std::string_view bytes) {
  std::vector<std::string> keys;
  decoder.Feed(bytes, keys);
  decoder.Flush(keys);
  return CodesOf(keys);
}

Codes Decode(std::string_view bytes) {
  KeyDecoder decoder;
  return Decode(decoder, bytes);
}

struct Case {
  const char* what;
  std::string bytes;
  Codes codes;
};

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.codes) << c.what;
}

TEST(KeyDecoder, CharactersAndControlBytes) {
  ExpectAll({
      {"letters", "aZ 9~", {'a', 'Z', ' ', '9', '~'}},
      {"DEL is Backspace", "\x7f", {keys::kBackspace}},
      {"BS is Backspace", "\x08", {keys::kBackspace}},
      {"CR", "\r", {keys::kEnter}},
      {"LF alone is Ctrl+J", "\n", {keys::Ctrl('J')}},
      {"CR LF is one Enter", "\r\n", {keys::kEnter}},
      {"two CRs", "\r\r", {keys::kEnter, keys::kEnter}},
      {"LF CR", "\n\r", {keys::Ctrl('J'), keys::kEnter}},
      {"CR LF LF", "\r\n\n", {keys::kEnter, keys::Ctrl('J')}},
      {"Tab", "\t", {keys::kTab}},
      {"Ctrl+A", "\x01", {1}},
      {"Ctrl+Z, Ctrl+\\, Ctrl+_", "\x1a\x1c\x1f", {keys::Ctrl('Z'), keys::kCtrlBackslash, keys::kCtrlUnderscore}},
      {"Ctrl+@ as on a PC", std::string(1, '\0'), {-3}},
  });
}

TEST(KeyDecoder, TypedCharactersAsCodePage437) {
  ExpectAll({
      {"e acute", "é", {130}},
      {"u umlaut, pound", "ü£", {129, 156}},
      {"box drawing", "─█", {196, 219}},
      {"house is 127", "⌂", {127}},
      {"no-break space", "\u00A0", {255}},
      {"euro has no code", "€", {kUnhandled}},
      {"emoji has no code", "😀x", {kUnhandled, 'x'}},
      {"glyph of a control code", "←☺", {kUnhandled, kUnhandled}},
      {"C1 control", "\xC2\x85", {kUnhandled}},
      {"invalid byte",
       "\xFF"
       "a",
       {kUnhandled, 'a'}},
      {"cut short",
       "\xE2\x82"
       "a",
       {kUnhandled, 'a'}},
      {"cut short at the end", "\xC3", {kUnhandled}},
      {"overlong", "\xC0\xAF", {kUnhandled, kUnhandled}},
  });
}

TEST(KeyDecoder, EscapeAndAlt) {
  ExpectAll({
      {"Esc alone", "\x1b", {keys::kEsc}},
      {"Esc twice", "\x1b\x1b", {keys::kEsc, keys::kEsc}},
      {"Alt+Enter", "\x1b\r", {keys::kAltEnter}},
      {"Alt+Backspace", "\x1b\x7f\x1b\x08", {keys::kAltBackspace, keys::kAltBackspace}},
      {"Alt+Tab", "\x1b\t", {keys::kAltTab}},
      {"Alt+Ctrl+J, Alt+Ctrl+@", std::string("\x1b\n\x1b\0", 4), {keys::kUnhandled, keys::kUnhandled}},
      {"Alt+e acute", "\x1bé", {keys::kUnhandled}},
      {"Alt+euro", "\x1b€x", {keys::kUnhandled, 'x'}},
      {"Alt+invalid byte",
       "\x1b\xFF"
       "a",
       {keys::kUnhandled, 'a'}},
      {"Alt+cut-short character", "\x1b\xC3", {keys::kUnhandled}},
      {"Alt+a",
       "\x1b"
       "a",
       {keys::Alt('a')}},
      {"Alt+Shift+Q", "\x1bQ", {keys::Alt('q')}},
      {"Alt+1, Alt+0",
       "\x1b"
       "1\x1b"
       "0",
       {-120, -129}},
      {"Alt+- and Alt+=", "\x1b-\x1b=", {-130, -131}},
      {"Alt+comma", "\x1b,", {kUnhandled}},
      {"Alt+[ alone", "\x1b[", {kUnhandled}},
      {"Alt+O alone", "\x1bO", {keys::Alt('O')}},
      {"Alt+O then Enter", "\x1bO\r", {keys::Alt('O'), keys::kEnter}},
  });
}

// Alt keys where the terminal sets the top bit of the key's byte instead of
// sending Esc (mlterm's and xterm's default, the outer terminal of tmux and
// screen): as a raw byte, or that byte's Latin-1 character in UTF-8. What is
// no character of code page 437 is a key of its own that no box stores;
// what is one cannot be told from the letter typed.
TEST(KeyDecoder, AltAsAByteAbove127) {
  ExpectAll({
      {"Alt+b raw, then c",
       "\xE2"
       "c",
       {kUnhandled, 'c'}},
      {"Alt+a raw at the end", "\xE1", {kUnhandled}},
      {"Alt+Backspace raw", "\xFF", {kUnhandled}},
      {"Alt+Ctrl+B raw", "\x82", {kUnhandled}},
      {"Alt+C in UTF-8: A tilde", "\xC3\x83", {kUnhandled}},
      {"Alt+Ctrl+B in UTF-8: a C1 control", "\xC2\x82", {kUnhandled}},
      {"Alt+Space in UTF-8: no-break space, 255, which no box types", "\xC2\xA0", {255}},
      {"Alt+b in UTF-8: a circumflex, as typed", "\xC3\xA2", {0x83}},
      {"Alt+Backspace in UTF-8: y umlaut, as typed", "\xC3\xBF", {0x98}},
  });
}

TEST(KeyDecoder, XtermSequences) {
  ExpectAll({
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {keys::kUp, keys::kDown, keys::kRight, keys::kLeft}},
      {"application arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {keys::kUp, keys::kDown, keys::kRight, keys::kLeft}},
      {"Home End", "\x1b[H\x1b[F\x1bOH\x1bOF", {keys::kHome, keys::kEnd, keys::kHome, keys::kEnd}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {keys::kInsert, keys::kDelete, keys::kPgUp, keys::kPgDn}},
      {"Shift+Tab", "\x1b[Z", {keys::kShiftTab}},
      {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {keys::F(1), keys::F(2), keys::F(3), keys::F(4)}},
      {"F5-F8", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {keys::F(5), keys::F(6), keys::F(7), keys::F(8)}},
      {"F9-F12", "\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {keys::F(9), keys::F(10), keys::F(11), keys::F(12)}},
      {"Shift+F1-F4",
       "\x1b[1;2P\x1b[1;2Q\x1b[1;2R\x1b[1;2S",
       {keys::ShiftF(1), keys::ShiftF(2), keys::ShiftF(3), keys::ShiftF(4)}},
      {"Shift+F5, F10, F11, F12",
       "\x1b[15;2~\x1b[21;2~\x1b[23;2~\x1b[24;2~",
       {keys::ShiftF(5), keys::ShiftF(10), keys::ShiftF(11), keys::ShiftF(12)}},
      {"older xterm Shift+F1", "\x1bO2P", {keys::ShiftF(1)}},
      {"Shift+arrows are the arrows", "\x1b[1;2A\x1b[1;2D", {keys::kUp, keys::kLeft}},
      {"Ctrl+arrows", "\x1b[1;5A\x1b[1;5B\x1b[1;5C\x1b[1;5D", {-141, -145, -116, -115}},
      {"Alt+arrows", "\x1b[1;3A\x1b[1;3D", {-152, -155}},
      {"Ctrl+Home, Ctrl+PgDn", "\x1b[1;5H\x1b[6;5~", {-119, -118}},
      {"Ctrl+F1, Alt+F12", "\x1b[1;5P\x1b[24;3~", {-94, -140}},
      {"Ctrl+Alt+Up", "\x1b[1;7A", {kUnhandled}},
      {"keypad", "\x1bOp\x1bOy\x1bOk\x1bOM", {'0', '9', '+', keys::kEnter}},
      {"keypad 5", "\x1b[E", {kUnhandled}},
  });
}

// The xterm modifier parameter 1 + Shift 1, Alt 2, Ctrl 4, Meta 8, in
// every form that takes one; Ctrl+Alt and Meta have no PC code.
TEST(KeyDecoder, EveryModifierParameterOfAForm) {
  using namespace keys;
  struct Form {
    std::string head, tail;
    int16_t plain, ctrl, alt;
  };
  const Form forms[] = {{"\x1b[1;", "A", kUp, kCtrlUp, kAltUp},
                        {"\x1bO1;", "D", kLeft, kCtrlLeft, kAltLeft},
                        {"\x1bO", "Q", F(2), CtrlF(2), AltF(2)},
                        {"\x1b[3;", "~", kDelete, kCtrlDelete, kAltDelete},
                        {"\x1b[24;", "~", F(12), CtrlF(12), AltF(12)}};
  for (const Form& f : forms) {
    const int16_t shift = f.plain == F(2) ? ShiftF(2) : f.plain == F(12) ? ShiftF(12) : f.plain;
    const Codes expected = {f.plain,    shift,      f.alt,      f.alt,      f.ctrl,     f.ctrl,
                            kUnhandled, kUnhandled, kUnhandled, kUnhandled, kUnhandled, kUnhandled,
                            kUnhandled, kUnhandled, kUnhandled, kUnhandled, kUnhandled};
    Codes got;
    for (int parameter = 1; parameter <= 17; ++parameter)
      got.push_back(Decode(f.head + std::to_string(parameter) + f.tail).at(0));
    EXPECT_EQ(got, expected) << f.head << "_" << f.tail;
  }
}

TEST(KeyDecoder, TmuxAndScreenSequences) {
  ExpectAll({
      {"Home End", "\x1b[1~\x1b[4~", {keys::kHome, keys::kEnd}},
      {"F1-F4 in VT220 form",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
       {keys::F(1), keys::F(2), keys::F(3), keys::F(4)}},
      {"Shift+F1", "\x1b[1;2P", {keys::ShiftF(1)}},
  });
}

TEST(KeyDecoder, RxvtSequences) {
  ExpectAll({
      {"Home End", "\x1b[7~\x1b[8~", {keys::kHome, keys::kEnd}},
      {"Shift+arrows", "\x1b[a\x1b[d", {keys::kUp, keys::kLeft}},
      {"Ctrl+arrows", "\x1bOc\x1bOd", {-116, -115}},
      {"Shift+F11, Shift+F12", "\x1b[23$\x1b[24$", {keys::ShiftF(11), keys::ShiftF(12)}},
      {"Ctrl+F1, Ctrl+Delete", "\x1b[11^\x1b[3^", {-94, -147}},
      {"Ctrl+Shift+F2", "\x1b[12@", {-95}},
      {"Alt+Up", "\x1b\x1b[A", {-152}},
      {"Alt+F1", "\x1b\x1bOP", {-104}},
      {"Alt+F2 of the Linux console", "\x1b\x1b[[B", {-105}},
      {"Alt+Ctrl+Up", "\x1b\x1bOa", {kUnhandled}},
  });
}

TEST(KeyDecoder, LinuxConsoleSequences) {
  ExpectAll({
      {"F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {keys::F(1), keys::F(2), keys::F(3), keys::F(4), keys::F(5)}},
      {"Shift+F1-F8",
       "\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~\x1b[34~",
       {keys::ShiftF(1), keys::ShiftF(2), keys::ShiftF(3), keys::ShiftF(4), keys::ShiftF(5), keys::ShiftF(6),
        keys::ShiftF(7), keys::ShiftF(8)}},
      {"unknown ESC [ [ form", "\x1b[[Z", {kUnhandled}},
      {"ESC [ [ then Enter", "\x1b[[\r", {kUnhandled, keys::kEnter}},
      {"keypad 5", "\x1b[G", {kUnhandled}},
  });
}

TEST(KeyDecoder, UnknownSequenceIsOneUnhandledKey) {
  const std::string overlong = "\x1b[" + std::string(100, '1') + "A";
  ExpectAll({
      {"unknown number", "\x1b[99~x", {kUnhandled, 'x'}},
      {"private parameters", "\x1b[?1;2cx", {kUnhandled, 'x'}},
      {"three parameters", "\x1b[1;2;3A", {kUnhandled}},
      {"modifyOtherKeys", "\x1b[27;5;9~", {kUnhandled}},
      {"kitty keyboard", "\x1b[97;5u", {kUnhandled}},
      {"bad modifier", "\x1b[3;99~", {kUnhandled}},
      {"huge number", "\x1b[99999999999999999999~", {kUnhandled}},
      {"intermediate byte", "\x1b[1 q", {kUnhandled}},
      {"SS3 unknown final", "\x1bOz", {kUnhandled}},
      {"cut by a control byte", "\x1b[1\r", {kUnhandled, keys::kEnter}},
      {"cut by ESC", "\x1b[1\x1b[A", {kUnhandled, keys::kUp}},
      {"over-long sequence", overlong + "x", {kUnhandled, 'x'}},
  });
}

TEST(KeyDecoder, ExtraSequencesTakePrecedence) {
  KeyDecoder decoder({{"\x1b[A", keys::kDown},
                      {"\x1b[11~", keys::kInsert},
                      {"\x1b[11;9~", keys::F(7)},
                      {"\x7f", keys::kDelete},
                      {"", 5},
                      {"\x1bX", 0}});
  EXPECT_EQ(Decode(decoder, "\x1b[A\x1b[B"), (Codes{keys::kDown, keys::kDown}));
  EXPECT_EQ(Decode(decoder, "\x1b[11~\x1b[11;9~\x1b[11;2~"), (Codes{keys::kInsert, keys::F(7), keys::ShiftF(1)}));
  EXPECT_EQ(Decode(decoder, "\x7f\x08"), (Codes{keys::kDelete, keys::kBackspace}));
  EXPECT_EQ(Decode(decoder, "\x1bX"), (Codes{keys::Alt('x')}));
}

TEST(KeyDecoder, LongerBuiltInSequenceWinsOverShorterExtra) {
  KeyDecoder decoder({{"\x1b", keys::kInsert}, {"\x1b[1", keys::F(3)}});
  EXPECT_EQ(Decode(decoder, "\x1b"), (Codes{keys::kInsert}));
  EXPECT_EQ(Decode(decoder, "\x1bx\x1b[A\x1b[1;5A"), (Codes{keys::Alt('x'), keys::kUp, -141}));
  EXPECT_EQ(Decode(decoder, "\x1b[1\r"), (Codes{keys::F(3), keys::kEnter}));
}

TEST(KeyDecoder, HoldsBytesUntilTheyAreDecided) {
  KeyDecoder decoder;
  std::vector<std::string> keys;
  decoder.Feed("\x1b", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("[", keys);
  decoder.Feed("1;5", keys);
  EXPECT_TRUE(keys.empty());
  decoder.Feed("Ax\xC3", keys);
  EXPECT_EQ(CodesOf(keys), (Codes{-141, 'x'}));
  decoder.Feed("\xA9", keys);
  EXPECT_EQ(CodesOf(keys), (Codes{-141, 'x', 130}));
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed("\x1b", keys);
  decoder.Flush(keys);
  EXPECT_EQ(CodesOf(keys).back(), keys::kEsc);
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, EnterComesAtOnceAndALaterLineFeedCounts) {
  KeyDecoder decoder;
  std::vector<std::string> keys;
  decoder.Feed("\r", keys);
  EXPECT_EQ(CodesOf(keys), (Codes{keys::kEnter}));
  decoder.Feed("\n", keys);
  EXPECT_EQ(keys.size(), 1u);
  decoder.Feed("\r", keys);
  decoder.Flush(keys);
  decoder.Feed("\n", keys);
  EXPECT_EQ(CodesOf(keys), (Codes{keys::kEnter, keys::kEnter, keys::Ctrl('J')}));
}

TEST(KeyDecoder, OverlongSequenceIsSkippedAcrossFeedsAndEndsAtFlush) {
  KeyDecoder decoder;
  std::vector<std::string> keys;
  decoder.Feed("\x1b[" + std::string(40, '5'), keys);
  EXPECT_EQ(CodesOf(keys), (Codes{kUnhandled}));
  EXPECT_LE(decoder.HeldBytes(), KeyDecoder::kMaxHeld);
  decoder.Feed("555~a", keys);
  EXPECT_EQ(CodesOf(keys), (Codes{kUnhandled, 'a'}));
  decoder.Feed("\x1b[" + std::string(40, '5'), keys);
  EXPECT_TRUE(decoder.Pending());
  decoder.Flush(keys);
  decoder.Feed("5~", keys);
  EXPECT_EQ(CodesOf(keys), (Codes{kUnhandled, 'a', kUnhandled, '5', '~'}));
}

// Every case above, fed one byte at a time, gives the same keys.
TEST(KeyDecoder, SplitFeedingGivesTheSameKeys) {
  const std::string stream = "a\r\n\x1b[1;5A\x1bOP\x1b[[C\x1b\x1b[A\xC3\xA9\xE2\x82\xAC\x1b[23$\x1bx\x1b[" +
                             std::string(40, '2') + "~\x1b[?1;2c\xF0\x9F\x98\x80\r\x1b\xC3\xA9\x1b\r\n\x1b\x7f";
  const Codes whole = Decode(stream);
  KeyDecoder decoder;
  std::vector<std::string> keys;
  for (char c : stream) {
    decoder.Feed(std::string_view(&c, 1), keys);
    EXPECT_LE(decoder.HeldBytes(), KeyDecoder::kMaxHeld);
  }
  decoder.Flush(keys);
  EXPECT_EQ(CodesOf(keys), whole);
}

TEST(EscapeWait, EscdelayInMillisecondsElseATenthOfASecond) {
  const std::pair<const char*, int64_t> cases[] = {
      {nullptr, 100'000'000}, {"", 100'000'000},    {"25", 25'000'000},  {"0", 0},
      {"300", 300'000'000},   {"1e3", 100'000'000}, {"-5", 100'000'000}, {"99999999999999999999", 10'000'000'000}};
  for (const auto& [value, ns] : cases) EXPECT_EQ(EscapeWaitNs(value), ns) << (value ? value : "unset");
}

}  // namespace
}  // namespace wkup
