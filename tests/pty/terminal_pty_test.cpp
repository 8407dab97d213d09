// The terminal backend through a real pseudo-terminal: a probe program on
// the backend, and the real wkup binary.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cp437.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/terminal_colors.h"
#include "tests/pty/data_dir.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/support/test_env.h"

namespace wkup::pty {
namespace {

using std::chrono::milliseconds;

constexpr const char* kCnorm = "\x1b[?12l\x1b[?25h";
constexpr const char* kXtermRmcup = "\x1b[?1049l";
constexpr const char* kXtermOc = "\x1b]104\x07";

// The probe under the terminal type term; libvterm answers colour queries
// as xterm does, except for tmux, which does not.
std::unique_ptr<Session> StartProbe(const std::string& term, std::vector<std::string> args = {"cells"},
                                    int rows = 25, int columns = 80, std::vector<std::string> env = {},
                                    bool answersPalette = true) {
  Options options;
  options.argv = {WKUP_TERMINAL_PROBE};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.term = term;
  options.rows = rows;
  options.columns = columns;
  options.env = env;
  options.answersPalette = answersPalette && term != "tmux-256color";
  auto session = std::make_unique<Session>(options);
  std::string ready = args[0] == "keys" ? "KEYS READY" : "CELLS READY";
  EXPECT_TRUE(session->WaitForText(ready))
      << session->ScreenText() << Printable(session->Output().substr(0, 3000));
  session->Settle(milliseconds(100));
  return session;
}

int Expand(int component) { return (component << 2) | (component >> 4); }

// The colour a PC colour shows at a fade level, as the terminal gets it.
std::array<int, 3> ScaledVga(int pc, int level) {
  Rgb6 c = TextColorsOf(DefaultVgaPalette())[pc];
  return {Expand(c.r * level / 128), Expand(c.g * level / 128), Expand(c.b * level / 128)};
}

class ProbeColours : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeColours, EveryPairIsDrawnInItsColours) {
  std::string term = GetParam();
  auto s = StartProbe(term);
  ColorMode mode = term == "tmux-256color"    ? ColorMode::Xterm256
                   : term == "xterm-256color" ? ColorMode::Sixteen
                                              : ColorMode::Eight;
  TextColors vga = TextColorsOf(DefaultVgaPalette());
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      Cell cell = s->CellAt(3 + bg, 1 + 2 * fg);
      SCOPED_TRACE(term + " fg " + std::to_string(fg) + " bg " + std::to_string(bg));
      EXPECT_EQ(cell.ch, static_cast<char32_t>('A' + fg));
      EXPECT_FALSE(cell.fg.isDefault);
      EXPECT_FALSE(cell.bg.isDefault);
      switch (mode) {
        case ColorMode::Xterm256:
          EXPECT_EQ(cell.fg.index, NearestXterm256(vga[fg]));
          EXPECT_EQ(cell.bg.index, NearestXterm256(vga[bg]));
          break;
        case ColorMode::Sixteen:
          EXPECT_EQ(cell.fg.index, AnsiSlotOf(fg));
          EXPECT_EQ(cell.bg.index, AnsiSlotOf(bg));
          break;
        default:
          EXPECT_EQ(cell.fg.index, CursesColorOf(fg));
          EXPECT_EQ(cell.bg.index, CursesColorOf(bg));
          EXPECT_EQ(cell.bold, fg >= 8);
          break;
      }
    }
  EXPECT_TRUE(s->CellAt(14, 1).blink);
  EXPECT_FALSE(s->CellAt(12, 1).blink);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ProbeColours,
                         ::testing::Values("xterm-256color", "tmux-256color", "linux", "xterm"));

TEST(ProbeColoursRedefined, TerminalsThatCanRedefineColoursGetTheVgaColours) {
  // xterm's 8-colour type too: the terminal answers, whatever terminfo says.
  for (const char* term : {"xterm-256color", "linux", "xterm"}) {
    auto s = StartProbe(term);
    std::vector<PaletteSet> sets = PaletteSets(s->Output());
    // Asking first sets slot 1 to a check colour and back.
    if (std::string(term) != "linux") {
      ASSERT_GE(sets.size(), 2u);
      EXPECT_EQ(sets[0].slot, 1);
      EXPECT_EQ(sets[0].rgb, (std::array<int, 3>{1, 2, 3}));
      sets.erase(sets.begin(), sets.begin() + 2);
    }
    ASSERT_EQ(sets.size(), 16u) << term;
    for (int pc = 0; pc < 16; ++pc) {
      EXPECT_EQ(sets[pc].slot, AnsiSlotOf(pc)) << term;
      EXPECT_EQ(sets[pc].rgb, ScaledVga(pc, 128)) << term << " colour " << pc;
    }
  }
  for (const char* term : {"xterm", "tmux-256color", "xterm-256color"}) {
    auto s = StartProbe(term, {"cells"}, 25, 80, {}, false);
    EXPECT_TRUE(PaletteSets(s->Output()).empty()) << term;
  }
}

// A terminal that takes no palette but shows direct colours (konsole): every
// cell in the exact VGA colours, and each fade step in direct colours.
TEST(ProbeColoursDirect, WithoutAPaletteDirectColoursShowTheVgaColours) {
  auto s = StartProbe("xterm-256color", {"cells"}, 25, 80, {"COLORTERM=truecolor"}, false);
  TextColors vga = TextColorsOf(DefaultVgaPalette());
  auto rgbOf = [](Rgb6 c) {
    return std::array<int, 3>{(c.r << 2) | (c.r >> 4), (c.g << 2) | (c.g >> 4), (c.b << 2) | (c.b >> 4)};
  };
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      Cell cell = s->CellAt(3 + bg, 1 + 2 * fg);
      SCOPED_TRACE("fg " + std::to_string(fg) + " bg " + std::to_string(bg));
      EXPECT_EQ(cell.fg.index, -1);
      std::array<int, 3> fgRgb{cell.fg.r, cell.fg.g, cell.fg.b}, bgRgb{cell.bg.r, cell.bg.g, cell.bg.b};
      std::array<int, 3> wantBg = rgbOf(vga[bg]);
      if (wantBg == std::array<int, 3>{0, 0, 0}) wantBg = {1, 1, 1};
      EXPECT_EQ(bgRgb, wantBg);
      if (fg != 0) {
        EXPECT_EQ(fgRgb, rgbOf(vga[fg]));
      }
    }
  EXPECT_TRUE(PaletteSets(s->Output()).empty());
  std::size_t mark = s->Output().size();
  s->Send("p");  // level 0
  EXPECT_TRUE(s->WaitUntil([&] { return s->CellAt(4, 29).fg.r == 1 && s->CellAt(4, 29).fg.index == -1; }))
      << s->CellAt(4, 29).fg.r;
  s->Send("p");  // level 64
  Rgb6 yellow = vga[14];
  EXPECT_TRUE(s->WaitUntil([&] {
    return s->CellAt(4, 29).fg.r == (((yellow.r * 64 / 128) << 2) | ((yellow.r * 64 / 128) >> 4));
  })) << s->CellAt(4, 29).fg.r;
  s->Settle();
  std::cout << "direct colours: " << s->Output().size() - mark << " bytes for two palette steps\n";
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
}

TEST(ProbeMonochrome, AttributesStandInForColours) {
  auto s = StartProbe("vt100");
  EXPECT_TRUE(s->CellAt(3 + 7, 1).reverse);            // 0 on 7: an input box
  EXPECT_FALSE(s->CellAt(3 + 1, 1 + 2 * 14).reverse);  // 14 on 1
  EXPECT_TRUE(s->CellAt(3 + 1, 1 + 2 * 14).bold);
  EXPECT_FALSE(s->CellAt(3, 1 + 2 * 7).reverse);  // 7 on 0
}

TEST(ProbeCells, ControlBytesInCellsAreDrawnAsGlyphsNeverSent) {
  for (const char* term : {"xterm-256color", "linux"}) {
    auto s = StartProbe(term);
    EXPECT_EQ(StrayControlBytes(s->Output()), "") << term;
    std::string row = s->RowText(12);
    EXPECT_EQ(row.find("NAME" + Cp437ToUtf8("\x1b[2J\x07")), 0u) << term << ": " << row;
    EXPECT_NE(row.find(Cp437ToUtf8("\x7f\xff") + "END"), std::string::npos) << row;
    for (int column = 1; column <= 44; ++column) {
      char32_t ch = s->CellAt(12, column).ch;
      EXPECT_TRUE(ch >= 0x20 && !(ch >= 0x7F && ch < 0xA0)) << column;
    }
    EXPECT_EQ(s->CellAt(13, 1).ch, U'\u2591');   // 176: light shade
    EXPECT_EQ(s->CellAt(13, 12).ch, U'\u2557');  // 187: double down and left
  }
}

// In a locale that is not UTF-8 the terminal's line drawing and plain
// look-alikes stand in; no byte is above 127.
TEST(ProbeCells, ALocaleWithoutUtf8GetsLineDrawingAndPlainCharacters) {
  Options options;
  options.argv = {WKUP_TERMINAL_PROBE, "cells"};
  options.env = {"LC_ALL=C"};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("CELLS READY")) << s.ScreenText();
  s.Settle();
  for (unsigned char byte : s.Output()) ASSERT_LT(byte, 0x80) << Printable(s.Output());
  EXPECT_NE(s.Output().find("\x1b(0"), std::string::npos) << "line drawing set";
  EXPECT_EQ(s.CellAt(13, 1).ch, U'\u2592');   // 176, light shade: the checker board
  EXPECT_EQ(s.CellAt(13, 12).ch, U'\u2510');  // 187, double down and left: a corner
  EXPECT_EQ(s.CellAt(13, 48).ch, U'"');       // 223, upper half block
  EXPECT_EQ(s.CellAt(13, 45).ch, U'_');       // 220, lower half block
  EXPECT_EQ(StrayControlBytes(s.Output()), "");
  s.Send("q");
  ASSERT_TRUE(s.WaitForExit());
}

struct KeyCase {
  const char* bytes;
  int16_t code;
};

std::vector<int> LoggedKeys(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> codes;
  int code;
  while (in >> code) codes.push_back(code);
  return codes;
}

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

// Every cell of the chart as drawn: character, colours and attributes.
std::vector<std::string> ChartLook(const Session& s) {
  std::vector<std::string> look;
  for (int row = 1; row <= 14; ++row)
    for (int column = 1; column <= 80; ++column) {
      Cell c = s.CellAt(row, column);
      look.push_back(Utf8(c.ch) + " " + std::to_string(c.fg.index) + "/" + std::to_string(c.fg.isDefault) +
                     " on " + std::to_string(c.bg.index) + "/" + std::to_string(c.bg.isDefault) +
                     (c.bold ? " bold" : "") + (c.blink ? " blink" : "") + (c.reverse ? " reverse" : ""));
    }
  return look;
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

TEST(ProbeResize, ASmallTerminalShowsTheNoticeAndGrowingBackRedrawsAsBefore) {
  for (const char* term : {"xterm-256color", "xterm", "tmux-256color", "vt100"}) {
    SCOPED_TRACE(term);
    auto s = StartProbe(term);
    const std::vector<std::string> before = ChartLook(*s);
    s->Resize(10, 40);
    EXPECT_TRUE(s->WaitForText("this one has 40")) << s->ScreenText();
    s->Settle();
    EXPECT_FALSE(s->ScreenContains("CELLS READY"));
    // The notice says both sizes and the way out, in the terminal's own colours.
    std::string notice;
    for (int row = 1; row <= 10; ++row) {
      std::string text = s->RowText(row);
      notice += text.substr(0, text.find_last_not_of(' ') + 1) + " ";
    }
    EXPECT_NE(notice.find("at least 80 columns and 24 rows; this one has 40 columns and 10 rows"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("press Q to quit"), std::string::npos) << notice;
    for (int row = 1; row <= 10; ++row)
      for (int column = 1; column <= 40; ++column) {
        Cell c = s->CellAt(row, column);
        ASSERT_TRUE(c.fg.isDefault && c.bg.isDefault && !c.reverse && !c.bold) << row << "," << column;
      }
    std::size_t mark = s->Output().size();
    s->Send("b");  // would make the cursor a block: dropped with a bell while the notice shows
    EXPECT_TRUE(s->WaitUntil([&] { return s->Output().find('\x07', mark) != std::string::npos; }));
    s->Resize(23, 80);
    EXPECT_TRUE(s->WaitForText("and 23 rows."));
    s->Resize(25, 80);
    EXPECT_TRUE(s->WaitForText("CELLS READY")) << s->ScreenText();
    s->Settle();
    EXPECT_FALSE(s->ScreenContains("wkup needs"));
    EXPECT_EQ(ChartLook(*s), before);
    if (std::string(term) != "vt100") {
      EXPECT_EQ(s->GetCursor().shape, Cursor::kUnderline);
    }
    s->Resize(30, 100);
    s->Settle();
    EXPECT_TRUE(s->ScreenContains("CELLS READY"));
    EXPECT_EQ(ChartLook(*s), before);
    if (std::string(term) != "vt100") {
      for (auto [row, column] : {std::pair{1, 81}, std::pair{30, 1}, std::pair{30, 100}}) {
        Color bg = s->CellAt(row, column).bg;  // black beyond the model
        EXPECT_TRUE(!bg.isDefault && bg.r == 0 && bg.g == 0 && bg.b == 0) << row << "," << column;
      }
    }
    s->Send("q");
    ASSERT_TRUE(s->WaitForExit());
    EXPECT_EQ(s->ExitCode(), 0);
  }
}

TEST(ProbeResize, QAtTheNoticeEndsTheProgramWithTheReason) {
  auto s = StartProbe("xterm-256color");
  s->Resize(20, 60);
  ASSERT_TRUE(s->WaitForText("press Q to quit")) << s->ScreenText();
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
  EXPECT_EQ(s->ExitCode(), 1);
  EXPECT_FALSE(s->AltScreen());
}

// On 24 rows the model's row 24 is left out and row 25 takes its place.
TEST(ProbeResize, TwentyFourRowsShowRowTwentyFiveOnTheLastRow) {
  auto s = StartProbe("xterm-256color", {"cells"}, 24, 80);
  EXPECT_TRUE(s->WaitUntil([&] { return s->RowText(24).substr(0, 7) == "ROW 25 "; })) << s->ScreenText();
  EXPECT_FALSE(s->ScreenContains("wkup needs"));
  EXPECT_EQ(s->RowText(24).substr(0, 7), "ROW 25 ");
  EXPECT_EQ(s->RowText(23).substr(0, 7), "ROW 23 ");
  EXPECT_EQ(s->GetCursor().row, 20);
  s->Resize(25, 80);
  // The redraw may reach the terminal in more than one piece: wait for both rows.
  EXPECT_TRUE(s->WaitUntil([&] {
    return s->RowText(24).substr(0, 7) == "ROW 24 " && s->RowText(25).substr(0, 7) == "ROW 25 ";
  })) << s->ScreenText();
  s->Resize(24, 80);
  EXPECT_TRUE(s->WaitUntil([&] { return s->RowText(24).substr(0, 7) == "ROW 25 "; })) << s->ScreenText();
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What is left of the output after the last thing the probe drew.
std::string Tail(const Session& s) { return s.Output().substr(s.Output().rfind("READY")); }

void ExpectTerminalGivenBack(const Session& s) {
  std::string tail = Tail(s);
  EXPECT_NE(tail.find(kXtermRmcup), std::string::npos);
  EXPECT_NE(tail.find(kCnorm), std::string::npos);
  EXPECT_NE(tail.find(kXtermOc), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?1l"), std::string::npos);  // keypad transmit off
  EXPECT_FALSE(s.AltScreen());
  EXPECT_TRUE(s.GetCursor().visible);
}

class ProbeSignals : public ::testing::TestWithParam<int> {};

TEST_P(ProbeSignals, RestoreTheTerminalThenEndByTheSignal) {
  auto s = StartProbe("xterm-256color");
  s->Send("b");
  s->Settle();
  s->Signal(GetParam());
  ASSERT_TRUE(s->WaitForExit());
  EXPECT_EQ(s->TermSignal(), GetParam());
  EXPECT_TRUE(
      EndsWith(s->Output(), std::string(kXtermRmcup) + "\x1b[23;0;0t" + kCnorm + kXtermOc + s->OwnColours()))
      << Printable(Tail(*s));
  EXPECT_NE(Tail(*s).find("\x1b[2 q"), std::string::npos);  // cursor style reset
  ExpectTerminalGivenBack(*s);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProbeSignals, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT));

// The first child of a process, or -1.
pid_t ChildOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// A shell with job control runs the probe as its foreground job, as a
// user's shell does; after the stop it reads a line, then continues the
// probe with fg.
constexpr const char* kStopAndContinue = R"(set -m
"$0" cells
echo "STOPPED $?"
read line
echo "READ <$line>"
fg >/dev/null
echo "ENDED $?"
)";

TEST(ProbeStop, AStopGivesTheTerminalBackAndTheContinueRedrawsEverything) {
  Options options;
  options.argv = {"/bin/bash", "-c", kStopAndContinue, WKUP_TERMINAL_PROBE};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("CELLS READY")) << s.ScreenText();
  s.Send("bpp");  // a block cursor, the palette at level 64
  ASSERT_TRUE(s.WaitUntil([&] {
    std::vector<PaletteSet> sets = PaletteSets(s.Output());
    return s.GetCursor().shape == Cursor::kBlock && !sets.empty() && sets.back().rgb == ScaledVga(15, 64);
  }));
  s.Settle();
  pid_t probe = ChildOf(s.Pid());
  ASSERT_GT(probe, 0);
  std::size_t mark = s.Output().size();
  ASSERT_EQ(kill(probe, SIGTSTP), 0);
  ASSERT_TRUE(s.WaitForText("STOPPED 148")) << s.ScreenText();
  std::string stop = s.Output().substr(mark);
  for (const char* restore : {kXtermRmcup, kCnorm, kXtermOc, "\x1b[2 q", "\x1b[?1l", "\x1b[?1036l"})
    EXPECT_NE(stop.find(restore), std::string::npos) << Printable(restore) << " in " << Printable(stop);
  EXPECT_FALSE(s.AltScreen());
  EXPECT_TRUE(s.GetCursor().visible);
  mark = s.Output().size();
  s.Send("typed\r");
  // Read back from the output: fg may bring the probe's screen back at once.
  ASSERT_TRUE(s.WaitUntil([&] { return s.Output().find("READ <typed>", mark) != std::string::npos; }))
      << Printable(s.Output().substr(mark));
  EXPECT_EQ(s.Output().find("typed\r\nREAD", mark), mark) << "echoed in the terminal's normal modes";
  ASSERT_TRUE(s.WaitUntil([&] { return s.AltScreen() && s.ScreenContains("CELLS READY"); })) << s.ScreenText();
  s.Settle();
  std::string redraw = s.Output().substr(mark);
  std::vector<PaletteSet> sets = PaletteSets(redraw);
  ASSERT_EQ(sets.size(), 16u) << Printable(redraw);
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(sets[static_cast<std::size_t>(pc)].rgb, ScaledVga(pc, 64)) << pc;
  EXPECT_NE(redraw.find("\x1b[1 q"), std::string::npos) << "block cursor style";
  EXPECT_NE(redraw.find("\x1b[?1036h"), std::string::npos) << "meta sends escape";
  EXPECT_EQ(s.GetCursor().shape, Cursor::kBlock);
  EXPECT_TRUE(s.GetCursor().visible);
  EXPECT_EQ(s.CellAt(4, 29).ch, U'O');
  s.Send("q");
  ASSERT_TRUE(s.WaitForText("ENDED 0")) << s.ScreenText();
}

// The user's shell around the probe: lines before it, Ctrl+Z, a line at the
// prompt, fg, quit, and a line after.
constexpr const char* kSuspendAndResume = R"(set -m
echo "FIRST LINE"
echo "SECOND LINE"
"$0" cells
echo "STOPPED $?"
read line
fg >/dev/null
echo "ENDED $?"
read line
)";

TEST(ProbeStop, CtrlZSuspendsAndTheShellsLinesStayAfterFgAndQuit) {
  Options options;
  options.argv = {"/bin/bash", "-c", kSuspendAndResume, WKUP_TERMINAL_PROBE};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("CELLS READY")) << s.ScreenText();
  s.Settle();
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitForText("STOPPED 148")) << s.ScreenText();
  EXPECT_FALSE(s.AltScreen());
  EXPECT_EQ(s.RowText(1).substr(0, 10), "FIRST LINE") << s.ScreenText();
  s.Send("\r");
  ASSERT_TRUE(s.WaitUntil([&] { return s.AltScreen() && s.ScreenContains("CELLS READY"); })) << s.ScreenText();
  s.Settle();
  EXPECT_EQ(s.CellAt(4, 29).ch, U'O');  // drawn anew
  s.Send("q");
  ASSERT_TRUE(s.WaitForText("ENDED 0")) << s.ScreenText();
  // Each line below the one before: nothing written over.
  EXPECT_EQ(s.RowText(1).substr(0, 10), "FIRST LINE") << s.ScreenText();
  EXPECT_EQ(s.RowText(2).substr(0, 11), "SECOND LINE") << s.ScreenText();
  int stopped = 0, ended = 0;
  for (int row = 1; row <= s.Rows(); ++row) {
    if (s.RowText(row).find("STOPPED 148") != std::string::npos) stopped = row;
    if (s.RowText(row).find("ENDED 0") != std::string::npos) ended = row;
  }
  EXPECT_GE(stopped, 3) << s.ScreenText();
  EXPECT_GT(ended, stopped) << s.ScreenText();
  s.Send("\r");
}

// Where the terminal has no suspend character Ctrl+Z is a key like others.
TEST(ProbeStop, WithoutASuspendCharacterCtrlZIsAKey) {
  TempDir dir;
  std::string log = dir.path + "/keys.log";
  Options options;
  options.argv = {"/bin/sh", "-c", "stty susp undef && exec \"$0\" keys \"$1\"", WKUP_TERMINAL_PROBE, log};
  Session s(options);
  ASSERT_TRUE(s.WaitForText("KEYS READY")) << s.ScreenText();
  s.Send("\x1a\x03");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(LoggedKeys(log), (std::vector<int>{26, 3}));
}

TEST(ProbeEnds, QuitAndFailureGiveTheTerminalBack) {
  const std::pair<const char*, int> cases[] = {{"q", 0}, {"f", 1}};
  for (const auto& [key, code] : cases) {
    auto s = StartProbe("xterm-256color");
    s->Send(key);
    ASSERT_TRUE(s->WaitForExit());
    EXPECT_EQ(s->ExitCode(), code);
    ExpectTerminalGivenBack(*s);
  }
}

TEST(ProbeCursor, ShapesBecomeTerminalCursorStylesAndVisibilityFollows) {
  auto s = StartProbe("xterm-256color");
  EXPECT_NE(s->Output().find("\x1b[3 q"), std::string::npos);  // 13 to 13: underline
  EXPECT_EQ(s->GetCursor().shape, Cursor::kUnderline);
  EXPECT_TRUE(s->GetCursor().visible);
  EXPECT_EQ(s->GetCursor().row, 20);
  EXPECT_EQ(s->GetCursor().column, 10);
  s->Send("b");
  EXPECT_TRUE(s->WaitUntil([&] { return s->GetCursor().shape == Cursor::kBlock; }));
  s->Send("h");
  EXPECT_TRUE(s->WaitUntil([&] { return !s->GetCursor().visible; }));
  s->Send("s");
  EXPECT_TRUE(s->WaitUntil([&] { return s->GetCursor().visible; }));
  std::size_t mark = s->Output().size();
  s->Send("t");
  EXPECT_TRUE(s->WaitUntil([&] { return s->Output().find('\x07', mark) != std::string::npos; }));
}

TEST(ProbePalette, EachStepRedefinesTheChangedColoursAndTheEndGivesThemBack) {
  auto s = StartProbe("xterm-256color");
  std::array<std::array<int, 3>, 16> shown;
  for (int pc = 0; pc < 16; ++pc) shown[pc] = ScaledVga(pc, 128);
  for (int level : {0, 64, 127, 128}) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::size_t mark = s->Output().size();
    s->Send("p");
    ASSERT_TRUE(s->WaitUntil([&] { return !PaletteSets(s->Output().substr(mark)).empty(); }));
    s->Settle(milliseconds(100));
    std::string step = s->Output().substr(mark);
    EXPECT_LE(step.size(), 600u);
    std::vector<PaletteSet> sets = PaletteSets(step);
    std::size_t changed = 0;
    for (int pc = 0; pc < 16; ++pc) {
      std::array<int, 3> now = ScaledVga(pc, level);
      if (now == shown[pc]) continue;
      ++changed;
      auto it =
          std::find_if(sets.begin(), sets.end(), [&](const PaletteSet& p) { return p.slot == AnsiSlotOf(pc); });
      ASSERT_NE(it, sets.end()) << "colour " << pc;
      EXPECT_EQ(it->rgb, now) << "colour " << pc;
      shown[pc] = now;
    }
    EXPECT_EQ(sets.size(), changed);
    // xterm repaints for the new colours once other output comes: the
    // cursor position it has (row 20, column 10) follows the sets.
    if (!sets.empty()) {
      EXPECT_EQ(step.substr(sets.back().offset + sets.back().length, 8), "\x1b[20;10H") << Printable(step);
    }
  }
  s->Send("q");
  ASSERT_TRUE(s->WaitForExit());
  ExpectTerminalGivenBack(*s);
}

TEST(ProbePalette, A256ColourTerminalShowsTheNearestColoursOfEachStep) {
  auto s = StartProbe("tmux-256color");
  TextColors vga = TextColorsOf(DefaultVgaPalette());
  for (int level : {0, 64}) {
    s->Send("p");
    Rgb6 yellow{static_cast<uint8_t>(vga[14].r * level / 128), static_cast<uint8_t>(vga[14].g * level / 128),
                static_cast<uint8_t>(vga[14].b * level / 128)};
    EXPECT_TRUE(s->WaitUntil([&] { return s->CellAt(4, 29).fg.index == NearestXterm256(yellow); }))
        << "level " << level << " index " << s->CellAt(4, 29).fg.index;
  }
  EXPECT_EQ(s->CellAt(4, 29).ch, U'O');
  EXPECT_TRUE(PaletteSets(s->Output()).empty());
}

struct PlainRun {
  std::string out;
  int status = -1;
};

// Runs wkup with standard output into a pipe, standard input from
// /dev/null or from a terminal, and no terminal for standard error either.
PlainRun RunWithoutTerminal(const std::string& cwd, std::vector<std::string> args, bool ttyInput) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  int master = -1, slave = -1;
  if (ttyInput) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int in = ttyInput ? slave : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv = {const_cast<char*>(WKUP_BINARY)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (ttyInput) close(slave);
  PlainRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  waitpid(pid, &run.status, 0);
  if (ttyInput) close(master);
  return run;
}

TEST(WkupWithoutTerminal, WritesNoEscapeSequence) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"WKUP0700", "CALL"}, false}, {{"WKUP0700", "CALL"}, true}, {{}, false}, {{}, true}};
  for (const auto& [args, ttyInput] : cases) {
    PlainRun run = RunWithoutTerminal(dir.path, args, ttyInput);
    SCOPED_TRACE(std::string(args.empty() ? "interactive" : "call run") + (ttyInput ? ", tty input" : ""));
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << Printable(run.out);
    EXPECT_EQ(WEXITSTATUS(run.status) == 0, !args.empty()) << run.out;  // interactive use needs a terminal
  }
}

TEST(WkupUnknownTerminal, SaysSoAndWritesNoEscapeSequence) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  options.term = "no-such-terminal";
  Session s(options);
  ASSERT_TRUE(s.WaitForExit(milliseconds(10000)));
  EXPECT_EQ(s.ExitCode(), 1);
  EXPECT_TRUE(s.ScreenContains("unknown terminal type \"no-such-terminal\"")) << s.ScreenText();
  EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << Printable(s.Output());
}

TEST(WkupDumbTerminal, IsRefusedWithTheReasonAndAStillRunsACallRun) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  struct Case {
    const char* term;
    const char* reason;
  };
  for (const Case& c : {Case{"dumb", "cannot move the cursor"}, Case{"vt100", nullptr}}) {
    SCOPED_TRACE(c.term);
    Options options;
    options.argv = {WKUP_BINARY};
    options.cwd = dir.path;
    options.term = c.term;
    Session s(options);
    if (c.reason == nullptr) {  // vt100 moves the cursor and has reverse video
      EXPECT_TRUE(s.WaitForText("Main Menu", milliseconds(40000))) << s.ScreenText();
      continue;
    }
    ASSERT_TRUE(s.WaitForExit(milliseconds(10000)));
    EXPECT_EQ(s.ExitCode(), 1);
    EXPECT_TRUE(
        s.ScreenContains(std::string("wkup: cannot use the terminal: the terminal type \"dumb\" ") + c.reason))
        << s.ScreenText();
    EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << Printable(s.Output());
  }
  Options call;
  call.argv = {WKUP_BINARY, "WKUP0700", "CALL"};
  call.cwd = dir.path;
  call.term = "dumb";
  Session s(call);
  ASSERT_TRUE(s.WaitForExit(milliseconds(10000)));
  EXPECT_EQ(s.ExitCode(), 0) << s.ScreenText();
}

// The real wkup, interactive, in the data directory dir.
Options WkupIn(const TempDir& dir) {
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  return options;
}

TEST(WkupTitle, EveryFadeStepRedefinesTheColoursAndTheEndGivesThemBack) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Session s(WkupIn(dir));
  const std::vector<int> expected = TitleWhites();
  auto whites = [&] {
    std::vector<int> seen;
    for (const PaletteSet& set : PaletteSets(s.Output()))
      if (set.slot == 15) seen.push_back(set.rgb[0]);
    return seen;
  };
  ASSERT_TRUE(s.WaitUntil([&] { return whites().size() >= expected.size(); }, milliseconds(30000)))
      << whites().size() << " of " << expected.size() << " steps";
  EXPECT_EQ(whites(), expected);
  std::vector<std::size_t> steps = PaletteStepBytes(s.Output());
  EXPECT_LE(*std::max_element(steps.begin(), steps.end()), 600u);
  // Every fade step repaints in xterm; the first colours come with the first drawing.
  int white = 0;
  for (const PaletteSet& set : PaletteSets(s.Output())) {
    if (set.slot == 15 && white++ > 0) {
      EXPECT_GT(CursorPositionAt(s.Output(), set.offset + set.length), 0u) << "step " << white;
    }
  }
  s.Settle(milliseconds(200));
  EXPECT_FALSE(s.Exited());
  s.Signal(SIGTERM);
  ASSERT_TRUE(s.WaitForExit());
  // terminfo's reset, then the colours the terminal answered (st ignores the reset).
  EXPECT_TRUE(EndsWith(s.Output(), kXtermOc + s.OwnColours()))
      << Printable(s.Output().substr(s.Output().size() - std::min<std::size_t>(s.Output().size(), 600)));
  EXPECT_EQ(whites().size(), expected.size() + 1);  // nothing more was faded; white given back
}

// In a real terminal the character that fills a box is drawn before the
// bell rings, not after it.
TEST(WkupBell, AFullBoxRingsAfterItsLastCharacterIsDrawn) {
  TempDir dir;
  if (!InstallDataDir(dir.path)) GTEST_SKIP() << "pictures not built";
  Session s(WkupIn(dir));
  auto cursorAt = [&s](int row, int column) {
    return [&s, row, column] { return s.GetCursor().row == row && s.GetCursor().column == column; };
  };
  // The main menu, after the title (about 7.5 s, longer under load).
  ASSERT_TRUE(
      s.WaitUntil([&] { return cursorAt(19, 18)() && s.RowText(1).find("Main Menu") != std::string::npos; },
                  milliseconds(40000)))
      << s.ScreenText();
  s.Send("A");
  ASSERT_TRUE(s.WaitUntil(cursorAt(10, 28), milliseconds(10000))) << s.ScreenText();
  s.Send(std::string(29, 'x'));
  ASSERT_TRUE(s.WaitUntil(cursorAt(10, 57), milliseconds(10000))) << s.ScreenText();
  s.Settle();
  const std::size_t before = s.Output().size();
  s.Send("y");
  s.Settle();
  const std::string after = s.Output().substr(before);
  ASSERT_NE(after.find('\a'), std::string::npos) << Printable(after);
  EXPECT_LT(after.find('y'), after.find('\a')) << Printable(after);
  s.Signal(SIGTERM);
  EXPECT_TRUE(s.WaitForExit());
}

}  // namespace
}  // namespace wkup::pty
