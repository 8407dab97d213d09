// An operator's whole session with the real wkup in a terminal: three
// orders added, one wake-up time changed, one order deleted, the purge,
// quitting; then the scheduled call run in the same data directory. After
// each step the screen (texts and colours at their places) and the bytes of
// wkupinfo.dat are checked; at the end the terminal must be usable again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pty/data_dir.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"
#include "tests/tools/fake_zfax_log.h"

namespace wkup::pty {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr milliseconds kTitleTimeout{40000};  // the title takes about 7.5 s, longer under load
constexpr milliseconds kStepTimeout{10000};

// A PC colour pair, foreground on background.
struct Colours {
  int fg, bg;
};
constexpr Colours kBox{0, 7};     // input boxes: black on light grey
constexpr Colours kText{14, 1};   // texts, prompts, record values: yellow on blue
constexpr Colours kLabel{12, 1};  // mode labels: light red on blue

// xterm numbers its colours red, green, blue from bit 0; the PC from blue.
int AnsiSlot(int pc) {
  static constexpr int kSlots[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  return kSlots[pc];
}

std::string Pad(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The cells from (row, column) on show text (UTF-8, one character a cell)
// in the given colours.
::testing::AssertionResult ShowsAt(const Session& s, int row, int column, std::string_view text, Colours colours) {
  std::string shown;
  int cells = 0;
  for (std::size_t i = 0; i < text.size(); ++cells) {
    i += 1;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  for (int c = column; c < column + cells; ++c) {
    Cell cell = s.CellAt(row, c);
    shown += Utf8(cell.ch);
    if (cell.fg.index != AnsiSlot(colours.fg) || cell.bg.index != AnsiSlot(colours.bg))
      return ::testing::AssertionFailure()
             << "row " << row << " column " << c << ": colours " << cell.fg.index << " on " << cell.bg.index
             << ", expected slots " << AnsiSlot(colours.fg) << " on " << AnsiSlot(colours.bg);
  }
  if (shown != text)
    return ::testing::AssertionFailure()
           << "row " << row << " column " << column << ": \"" << shown << "\", expected \"" << text << "\"";
  return ::testing::AssertionSuccess();
}

struct Order {
  std::string name, address, city, state, zip, phone, time;
};

std::string RecordOf(const Order& o) {
  return Pad(o.name, 30) + Pad(o.phone, 14) + Pad(o.time, 4) + Pad(o.address, 25) + Pad(o.city, 20) +
         Pad(o.state, 2) + Pad(o.zip, 10);
}

Order Deleted(Order o) {
  o.name = o.phone = "deleted";
  return o;
}

// An input box of the order form and the field it fills.
struct Box {
  int row, first, last;
  std::string Order::*field;
  int Width() const { return last - first + 1; }
};

const Box kFormBoxes[] = {
    {10, 28, 57, &Order::name},  {11, 31, 57, &Order::address}, {12, 28, 47, &Order::city},
    {13, 29, 30, &Order::state}, {13, 45, 54, &Order::zip},     {14, 36, 49, &Order::phone},
    {15, 28, 31, &Order::time},
};
constexpr std::size_t kCityBox = 2;
constexpr std::size_t kNoEsc = std::size(kFormBoxes);
const Box kNameSearchBox{12, 28, 57, &Order::name};
const Box kNewTimeBox{15, 28, 31, &Order::time};

// Where the confirmation screen shows each field, and how many characters.
struct Shown {
  int row, column, width;
  std::string Order::*field;
};
const Shown kConfirmFields[] = {
    {10, 28, 30, &Order::name}, {11, 31, 25, &Order::address}, {12, 28, 20, &Order::city},
    {13, 29, 2, &Order::state}, {13, 45, 10, &Order::zip},     {14, 36, 14, &Order::phone},
    {15, 28, 4, &Order::time},
};

const Order kAnn = {"Ann Smith", "12 Elm Street", "Springfield", "IL", "62701", "(555) 010-1234", "0700"};
const Order kBob = {"Bob Jones", "1234 Longwood Avenue Apt 9B", "Shelbyville", "IL", "62565-0042", "555-0102",
                    "0700"};
const Order kAnnToo = {"Ann Smith", "9 Oak Lane", "Capital City", "IL", "62702", "555-0103", "0700"};

// After the program in the shell has ended: how it ended, the terminal
// modes before and after it, and a line read back from the terminal.
constexpr const char* kShellScript = R"(stty -a >"$1/stty.before"
"$2"
rc=$?
stty -a >"$1/stty.after"
echo "WKUP ENDED $rc"
read line
echo "TYPED<$line>"
exit $rc
)";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The last of undo comes after the last of change.
bool UndoneAfter(const std::string& out, std::string_view change, std::string_view undo) {
  std::size_t changed = out.rfind(change), undone = out.rfind(undo);
  return undone != std::string::npos && (changed == std::string::npos || undone > changed);
}

class OperatorSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InstallDataDir(data.path)) GTEST_SKIP() << "pictures not built";
    std::ofstream(data.path + "/config.dat") << testing::FakeVoiceLog::voiceDir << "\r\n";
  }

  void StartInShell() {
    Options options;
    options.argv = {"/bin/sh", "-c", kShellScript, "sh", logs.path, WKUP_BINARY_PATH};
    options.cwd = data.path;
    s = std::make_unique<Session>(options);
  }

  std::string Dump() const { return "\n" + s->ScreenText(); }

  // The box is empty, painted in the box colours, with the cursor on its start.
  bool BoxReady(const Box& box) const {
    return CursorAt(box.row, box.first) &&
           ShowsAt(*s, box.row, box.first, std::string(static_cast<std::size_t>(box.Width()), ' '), kBox);
  }

  // Types text into the box once it is ready, and waits until it shows.
  // A text that fills the box rings the end-of-field tone, any other none.
  void FillBox(const Box& box, const std::string& text) {
    ASSERT_TRUE(s->WaitUntil([&] { return BoxReady(box); }, kStepTimeout))
        << "box at row " << box.row << " column " << box.first << Dump();
    std::size_t mark = s->Output().size();
    s->Send(text);
    std::string padded = Pad(text, static_cast<std::size_t>(box.Width()));
    ASSERT_TRUE(s->WaitUntil([&] { return ShowsAt(*s, box.row, box.first, padded, kBox); }, kStepTimeout))
        << ShowsAt(*s, box.row, box.first, padded, kBox).message() << Dump();
    bool fills = text.size() == static_cast<std::size_t>(box.Width());
    if (fills) s->WaitUntil([&] { return StrayControlBytes(s->Output().substr(mark)) == "\a"; });
    EXPECT_EQ(StrayControlBytes(s->Output().substr(mark)), fills ? "\a" : "") << "box of " << text;
  }

  // The cursor is placed after everything else of a screen has been drawn.
  bool CursorAt(int row, int column) const {
    Cursor cursor = s->GetCursor();
    return cursor.row == row && cursor.column == column;
  }

  bool MenuShown() const {
    return CursorAt(19, 18) && s->RowText(1).find("Main Menu") != std::string::npos &&
           ShowsAt(*s, 19, 12, "Q", kLabel) && ShowsAt(*s, 19, 13, "=Quit", kText) &&
           !s->ScreenContains("Please Wait");
  }

  void WaitForMenu(milliseconds timeout = kStepTimeout) {
    ASSERT_TRUE(s->WaitUntil([&] { return MenuShown(); }, timeout)) << Dump();
  }

  void ExpectRecords(const std::vector<Order>& orders) {
    std::string expected;
    for (const Order& o : orders) expected += RecordOf(o);
    EXPECT_EQ(FileBytes(data.path + "/wkupinfo.dat"), expected);
  }

  void AddOrder(const char* key, const Order& order, std::size_t escBox) {
    s->Send(key);
    ASSERT_TRUE(
        s->WaitUntil([&] { return s->RowText(1).find("Wake-up Order") != std::string::npos; }, kStepTimeout))
        << Dump();
    for (std::size_t i = 0; i < std::size(kFormBoxes); ++i) {
      ASSERT_NO_FATAL_FAILURE(FillBox(kFormBoxes[i], order.*kFormBoxes[i].field));
      if (i + 1 < std::size(kFormBoxes)) s->Send(i == escBox ? "\x1b" : "\r");
    }
    for (const Box& box : kFormBoxes)  // the whole box keeps what was typed, cut only when stored
      EXPECT_TRUE(
          ShowsAt(*s, box.row, box.first, Pad(order.*box.field, static_cast<std::size_t>(box.Width())), kBox));
    s->Send("\r");
    ASSERT_NO_FATAL_FAILURE(WaitForMenu());
  }

  void ExpectSearchScreen(const char* mode, const char* title) {
    ASSERT_TRUE(s->WaitUntil([&] { return BoxReady(kNameSearchBox); }, kStepTimeout)) << Dump();
    EXPECT_TRUE(ShowsAt(*s, 19, 20, mode, kLabel));
    EXPECT_TRUE(ShowsAt(*s, 10, 21, title, kText));
    for (int row : {11, 13, 14, 15}) EXPECT_TRUE(ShowsAt(*s, row, 21, Pad("", 26), kText));
    EXPECT_TRUE(ShowsAt(*s, 12, 21, " Name: ", kText));
  }

  void SearchFor(const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(FillBox(kNameSearchBox, name));
    s->Send("\r");
  }

  // Waits for the confirmation screen of order and checks it.
  void ExpectConfirmation(const Order& order, const char* mode) {
    const std::string phone = Pad(order.phone, 14);
    ASSERT_TRUE(s->WaitUntil([&] { return CursorAt(19, 53) && ShowsAt(*s, 14, 36, phone, kText); }, kStepTimeout))
        << Dump();
    for (const Shown& f : kConfirmFields)
      EXPECT_TRUE(
          ShowsAt(*s, f.row, f.column, Upper(Pad(order.*f.field, static_cast<std::size_t>(f.width))), kText));
    EXPECT_TRUE(ShowsAt(*s, 19, 20, "Is This The Record You Want (N/y)", kText));
    EXPECT_TRUE(ShowsAt(*s, 19, 55, mode, kLabel));
  }

  void ExpectPurgeBox() {
    const char* rows[] = {"┌──────────────────────┐", "│ Purging Records      │", "│                      │",
                          "│   Please Wait......  │", "└──────────────────────┘"};
    ASSERT_TRUE(
        s->WaitUntil([&] { return CursorAt(17, 53) && ShowsAt(*s, 16, 29, rows[3], kText); }, kStepTimeout))
        << Dump();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ShowsAt(*s, 13 + i, 29, rows[i], kText));
  }

  void ExpectTerminalGivenBack() {
    const std::string& out = s->Output();
    EXPECT_FALSE(s->AltScreen());
    EXPECT_TRUE(s->GetCursor().visible);
    EXPECT_TRUE(UndoneAfter(out, "\x1b[?1049h", "\x1b[?1049l")) << "alternate screen";
    EXPECT_TRUE(UndoneAfter(out, "\x1b[?25l", "\x1b[?25h")) << "cursor hidden";
    // terminfo's reset, then the colours the terminal answered at the start, and no set after them.
    const std::string restore = "\x1b]104\x07" + s->OwnColours();
    const std::size_t restored = out.rfind(restore);
    EXPECT_TRUE(restored != std::string::npos &&
                out.find("\x1b]4;", restored + restore.size()) == std::string::npos)
        << "colours redefined";
    EXPECT_TRUE(UndoneAfter(out, "\x1b[?1h", "\x1b[?1l")) << "keypad transmit";
    EXPECT_TRUE(UndoneAfter(out, "\x1b[?1036h", "\x1b[?1036l\x1b[?1036r")) << "meta sends escape";
    std::string before = FileBytes(logs.path + "/stty.before");
    EXPECT_NE(before, "");
    EXPECT_EQ(FileBytes(logs.path + "/stty.after"), before);
    s->Send("typed again\r");
    ASSERT_TRUE(s->WaitForText("TYPED<typed again>")) << Dump();
    EXPECT_NE(s->ScreenText().find("\ntyped again "), std::string::npos) << "no echo" << Dump();
  }

  void ExpectCallsOfTheDueLiveOrders(const std::vector<Order>& called) {
    testing::FakeVoiceLog log(logs.path + "/calls.log");
    Options options;
    options.argv = {WKUP_BINARY_PATH, "WKUP0700", "CALL"};
    options.cwd = data.path;
    Session run(options);
    ASSERT_TRUE(run.WaitForExit(kTitleTimeout)) << run.ScreenText();
    EXPECT_EQ(run.ExitCode(), 0);
    std::vector<std::vector<std::string>> expected, calls;
    for (const Order& o : called) expected.push_back({"6", "WKUP0700.zvd", o.phone});
    for (const testing::LoggedCall& call : log.Calls()) calls.push_back(call.arguments);
    EXPECT_EQ(calls, expected);
  }

  TempDir data, logs;
  std::unique_ptr<Session> s;
};

TEST_F(OperatorSession, AddChangeDeletePurgeQuitThenTheCallRun) {
  StartInShell();
  ASSERT_TRUE(s->WaitUntil([&] { return s->AltScreen(); }, kTitleTimeout)) << Dump();
  s->Send(" ");  // typed during the title: waits for the menu, which ignores it
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(kTitleTimeout));
  EXPECT_FALSE(fs::exists(data.path + "/wkupinfo.dat"));

  {
    SCOPED_TRACE("add");
    ASSERT_NO_FATAL_FAILURE(AddOrder("a", kAnn, kNoEsc));
    ExpectRecords({kAnn});
    ASSERT_NO_FATAL_FAILURE(AddOrder("A", kBob, kCityBox));  // the city box ended by Esc
    ExpectRecords({kAnn, kBob});                             // the 27-character address stored as 25
    ASSERT_NO_FATAL_FAILURE(AddOrder("a", kAnnToo, kNoEsc));
    ExpectRecords({kAnn, kBob, kAnnToo});
  }
  Order bobLater = kBob;
  bobLater.time = "0815";
  {
    SCOPED_TRACE("change");
    s->Send("C");
    ASSERT_NO_FATAL_FAILURE(ExpectSearchScreen("EDIT MODE", " Enter Name To Search for "));
    ASSERT_NO_FATAL_FAILURE(SearchFor("BOB jones"));
    ASSERT_NO_FATAL_FAILURE(ExpectConfirmation(kBob, "EDIT MODE"));
    EXPECT_TRUE(s->GetCursor().visible);
    s->Send("Y");
    ASSERT_NO_FATAL_FAILURE(FillBox(kNewTimeBox, bobLater.time));
    s->Send("\r");
    ASSERT_NO_FATAL_FAILURE(WaitForMenu());
    ExpectRecords({kAnn, bobLater, kAnnToo});
  }
  {
    SCOPED_TRACE("delete");
    s->Send("d");
    ASSERT_NO_FATAL_FAILURE(ExpectSearchScreen("DELETE MODE", " Enter Name To delete     "));
    ASSERT_NO_FATAL_FAILURE(SearchFor("ann SMITH"));
    ASSERT_NO_FATAL_FAILURE(ExpectConfirmation(kAnn, "DELETE MODE"));
    EXPECT_FALSE(s->GetCursor().visible);
    s->Send("n");  // not this one: the next of the same name
    ASSERT_NO_FATAL_FAILURE(ExpectConfirmation(kAnnToo, "DELETE MODE"));
    s->Send("y");
    ASSERT_NO_FATAL_FAILURE(WaitForMenu());
    ExpectRecords({kAnn, bobLater, Deleted(kAnnToo)});
  }
  {
    SCOPED_TRACE("purge");
    s->Send("P");
    ASSERT_NO_FATAL_FAILURE(ExpectPurgeBox());
    ASSERT_NO_FATAL_FAILURE(WaitForMenu());
    ExpectRecords({kAnn, bobLater});
    EXPECT_FALSE(fs::exists(data.path + "/tempfile.tmp"));
  }
  {
    SCOPED_TRACE("quit");
    s->Send("q");
    ASSERT_TRUE(s->WaitForText("WKUP ENDED 0")) << Dump();
    ASSERT_NO_FATAL_FAILURE(ExpectTerminalGivenBack());
    ASSERT_TRUE(s->WaitForExit());
    EXPECT_EQ(s->ExitCode(), 0);
  }
  {
    SCOPED_TRACE("call run");
    ExpectCallsOfTheDueLiveOrders({kAnn});  // Bob now at 0815; the other Ann deleted and purged
    ExpectRecords({kAnn, bobLater});
  }
}

}  // namespace
}  // namespace wkup::pty
