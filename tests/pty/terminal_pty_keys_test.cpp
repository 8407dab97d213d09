// Keys through a pseudo-terminal to the probe: xterm's and the Linux
// console's sequences, Esc alone, and the wait that holds an Esc over a split.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/pty/terminal_pty_probe.h"

namespace wkup::pty {
namespace {

struct KeyCase {
  const char* bytes;
  int16_t code;
};

void ExpectKeys(const std::string& term, const std::vector<KeyCase>& cases) {
  TempDir dir;
  std::string log = dir.path + "/keys.log";
  auto s = StartProbe(term, {"keys", log});
  std::string bytes;
  std::vector<int> expected;
  for (const KeyCase& k : cases) {
    bytes += k.bytes;
    expected.push_back(k.code);
  }
  s->Send(bytes + "\x03");
  expected.push_back(3);  // Ctrl+C is a key, not a signal
  ASSERT_TRUE(s->WaitForExit()) << term;
  EXPECT_EQ(s->ExitCode(), 0);
  EXPECT_EQ(LoggedKeys(log), expected) << term;
}

TEST(ProbeKeys, XtermKeysOfTheKeyTableArriveWithTheirCodes) {
  using namespace keys;
  ExpectKeys("xterm-256color", {{"\x1b[Z", kShiftTab},
                                {"\x1bOP", F(1)},
                                {"\x1bOQ", F(2)},
                                {"\x1bOR", F(3)},
                                {"\x1bOS", F(4)},
                                {"\x1b[15~", F(5)},
                                {"\x1b[17~", F(6)},
                                {"\x1b[18~", F(7)},
                                {"\x1b[19~", F(8)},
                                {"\x1b[20~", F(9)},
                                {"\x1b[21~", F(10)},
                                {"\x1b[23~", F(11)},
                                {"\x1b[24~", F(12)},
                                {"\x1b[1;2P", ShiftF(1)},
                                {"\x1b[1;2S", ShiftF(4)},
                                {"\x1b[15;2~", ShiftF(5)},
                                {"\x1b[21;2~", ShiftF(10)},
                                {"\x1b[23;2~", ShiftF(11)},
                                {"\x1b[24;2~", ShiftF(12)},
                                {"\x1b[2~", kInsert},
                                {"\x1b[3~", kDelete},
                                {"\x1bOH", kHome},
                                {"\x1b[H", kHome},
                                {"\x1bOF", kEnd},
                                {"\x1b[F", kEnd},
                                {"\x1b[5~", kPgUp},
                                {"\x1b[6~", kPgDn},
                                {"\x1bOA", kUp},
                                {"\x1b[A", kUp},
                                {"\x1bOB", kDown},
                                {"\x1bOC", kRight},
                                {"\x1bOD", kLeft},
                                {"\x1b[D", kLeft},
                                {"\x1b"
                                 "a",
                                 Alt('a')},
                                {"\x1bz", Alt('z')},
                                {"\x7f", kBackspace},
                                {"\x08", kBackspace},
                                {"\t", kTab},
                                {"\r", kEnter},
                                {"\xc3\xa9", 130},
                                {"A", 'A'},
                                {"~", '~'},
                                {"\x1b\r", kAltEnter},
                                {"\x1b\x7f", kAltBackspace},
                                {"\x1b\t", kAltTab},
                                {"\x1b\xc3\xa9", kUnhandled},
                                {"\n", Ctrl('J')},
                                {"\r", kEnter}});
}

TEST(ProbeKeys, LinuxConsoleKeysArriveWithTheirCodes) {
  using namespace keys;
  ExpectKeys("linux", {{"\x1b[[A", F(1)},
                       {"\x1b[[E", F(5)},
                       {"\x1b[25~", ShiftF(1)},
                       {"\x1b[34~", ShiftF(8)},
                       {"\x1b[1~", kHome},
                       {"\x1b[4~", kEnd},
                       {"\x1b[A", kUp},
                       {"\x1b\t", kShiftTab},
                       {"\x7f", kBackspace}});
}

TEST(ProbeKeys, EscAloneArrivesAsEscOnceNoMoreBytesFollow) {
  TempDir dir;
  std::string log = dir.path + "/keys.log";
  auto s = StartProbe("xterm-256color", {"keys", log});
  std::vector<int> expected;
  for (const char* bytes : {"\x1b", "\x1b[A", "\x1b", "x"}) {
    s->Send(bytes);
    expected.push_back(KeyCodeOf(bytes == std::string("\x1b[A") ? KeyTextOf(keys::kUp) : bytes));
    EXPECT_TRUE(s->WaitUntil([&] { return LoggedKeys(log) == expected; }, milliseconds(2000))) << Printable(bytes);
  }
  s->Send("\x03");
  ASSERT_TRUE(s->WaitForExit());
}

// Esc and a letter 50 ms apart, as a network hop may split Alt+Q: one Alt
// key by default, two keys where ESCDELAY asks for a shorter wait.
TEST(ProbeKeys, TheEscWaitHoldsOverASplitAndFollowsEscdelay) {
  struct Case {
    const char* escdelay;
    std::vector<int> codes;
  };
  for (const Case& c : {Case{nullptr, {keys::Alt('q'), 3}}, Case{"20", {27, 'q', 3}}}) {
    SCOPED_TRACE(c.escdelay ? c.escdelay : "unset");
    TempDir dir;
    std::string log = dir.path + "/keys.log";
    Options options;
    options.argv = {WKUP_TERMINAL_PROBE, "keys", log};
    if (c.escdelay != nullptr) options.env = {std::string("ESCDELAY=") + c.escdelay};
    Session s(options);
    ASSERT_TRUE(s.WaitForText("KEYS READY"));
    s.Send("\x1b");
    std::this_thread::sleep_for(milliseconds(50));
    s.Send("q");
    std::this_thread::sleep_for(milliseconds(150));
    s.Send("\x03");
    ASSERT_TRUE(s.WaitForExit());
    EXPECT_EQ(LoggedKeys(log), c.codes);
  }
}

}  // namespace
}  // namespace wkup::pty
