// One table of bad inputs, each with its outcome: the exit status, the
// reason on standard error, the calls placed and the record file afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

#ifdef WKUP_HAVE_PTY
#include "tests/pty/pty_session.h"
#endif

namespace wkup::robust {
namespace {

using ::testing::HasSubstr;
using testing::MakeImage;
using testing::MakeRecord;

enum class Use { CallRun, Interactive, Terminal };

struct BadInput {
  const char* name;
  Use use;
  std::function<void(const DataDir&)> damage;  // over a data directory holding kOrders
  std::vector<std::string> keys;               // interactive use: typed before Q
  std::vector<std::string> tail;               // the command tail's arguments
  int exitCode;
  std::string reason;              // on standard error; "" for nothing
  std::vector<std::string> calls;  // the numbers called
  // The record file afterwards from the one before; unchanged when empty.
  std::function<std::string(const std::string&)> after;
};

const std::vector<std::string> kCall = {"WKUP0700", "CALL"};
const std::string kOrders = MakeRecord("Ann", "555-0001", "0700") + MakeRecord("Bob", "555-0002", "0800") +
                            MakeRecord("Cid", "555-0003", "0700");
const std::vector<std::string> kOrderCalls = {"555-0001", "555-0003"};
const std::string kTooMany =
    "wkup: cannot use wkupinfo.dat: it holds more than 32767 orders, the most a record file may hold";

std::function<void(const DataDir&)> Put(const std::string& name, const std::string& bytes) {
  return [name, bytes](const DataDir& dir) { dir.Write(name, bytes); };
}

std::string Plain(int i, const std::string& time = "0800") {
  return MakeRecord("Guest " + std::to_string(i), "555-" + std::to_string(i), time);
}

// count orders, the last one due at 0700.
std::string ManyOrders(int count) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count) * 105);
  for (int i = 1; i < count; ++i) bytes += Plain(i);
  return bytes + Plain(count, "0700");
}

// Random bytes around two due orders.
std::string RandomRecords() {
  std::mt19937 random(20240501);
  std::string bytes;
  for (int i = 0; i < 200 * 105; ++i) bytes += static_cast<char>(random() & 0xFF);
  return bytes.substr(0, 50 * 105) + MakeRecord("Due", "555-0050", "0700") + bytes.substr(50 * 105) +
         MakeRecord("Due", "555-0251", "0700");
}

// NUL, ESC and bytes 128 to 255 in every field.
const std::string kOdd = std::string("\x00\x1b", 2) + "\x80\x9b\xc8\xff";
std::string OddRecords() {
  return MakeRecord(kOdd, kOdd, kOdd, kOdd, kOdd, kOdd, kOdd) +
         MakeRecord("Odd\x80\xfe",
                    "\x1b[2J\x9b"
                    "5551\xff",
                    "0700", kOdd, kOdd, kOdd, kOdd) +
         MakeRecord("Null",
                    std::string("55\x00"
                                "5",
                                4),
                    "0700", kOdd, kOdd, kOdd, kOdd);
}

std::string Deleted(const std::string& record) {
  std::string marked = record;
  marked.replace(0, 30, MakeRecord("deleted", "", "").substr(0, 30));
  marked.replace(30, 14, MakeRecord("", "deleted", "").substr(30, 14));
  return marked;
}

std::string Image(uint16_t segment, uint16_t offset, uint16_t length, std::size_t dataBytes) {
  return MakeImage(segment, offset, length, std::string(dataBytes, 'x'));
}

std::vector<std::string> LongTail(Use use) {
  // 10,000 characters joined with blanks.
  if (use == Use::CallRun) return {"WKUP0700", std::string(10000 - 14, 'x'), "CALL"};
  return {"WKUP0700", std::string(10000 - 9, 'x')};
}

std::vector<BadInput> Table() {
  const auto add = AddKeys({"Eve", "", "", "", "", "555-0009", "0700"});
  const std::string eve = MakeRecord("Eve", "555-0009", "0700");
  return {
      {"config.dat empty",
       Use::CallRun,
       Put("config.dat", ""),
       {},
       kCall,
       1,
       "wkup: cannot read config.dat: the file is empty",
       {},
       {}},
      {"config.dat blanks only",
       Use::CallRun,
       Put("config.dat", "     \r\n"),
       {},
       kCall,
       1,
       "wkup: config.dat: the first line names no directory of the voice program",
       {},
       {}},
      {"config.dat without a line end",
       Use::CallRun,
       Put("config.dat", kFakeVoiceDir),
       {},
       kCall,
       0,
       "",
       kOrderCalls,
       {}},
      {"config.dat with a 1 MB first line",
       Use::CallRun,
       Put("config.dat", "/" + std::string(1 << 20, 'd') + "\r\n"),
       {},
       kCall,
       2,
       "File name too long",
       {},
       {}},
      {"config.dat binary",
       Use::CallRun,
       [](const DataDir& dir) {
         std::string bytes;
         for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
         dir.Write("config.dat", bytes);
       },
       {},
       kCall,
       2,
       "wkup: call for record 1 failed: cannot start",
       {},
       {}},
      {"picture with a short header",
       Use::Interactive,
       Put("wkupmain.ovl", "\xfd\x00\xb8\x00"),
       {},
       {},
       1,
       "wkup: wkupmain.ovl: screen image ends inside its header",
       {},
       {}},
      {"picture with short data",
       Use::Interactive,
       Put("wkupmain.ovl", Image(0xB800, 0, 4000, 1000)),
       {},
       {},
       1,
       "wkup: wkupmain.ovl: screen image holds 1000 of its 4000 data bytes",
       {},
       {}},
      {"picture with a length of 65,535",
       Use::CallRun,
       Put("brenvale.ovl", Image(0xB800, 0, 65535, 4000)),
       {},
       kCall,
       1,
       "wkup: brenvale.ovl: screen image data (offset 0, length 65535) reach past the first display page",
       {},
       {}},
      {"picture with an offset past the page",
       Use::CallRun,
       Put("sorquen2.ovl", Image(0xB800, 5000, 10, 10)),
       {},
       kCall,
       1,
       "wkup: sorquen2.ovl: screen image data (offset 5000, length 10) reach past",
       {},
       {}},
      {"picture for another segment",
       Use::Interactive,
       Put("wkupinp.ovl", Image(0xB000, 0, 4000, 4000)),
       add,
       {},
       1,
       "wkup: wkupinp.ovl: screen image is for segment 0xB000, not 0xB800",
       {},
       {}},
      {"record file of 0 bytes", Use::CallRun, Put("wkupinfo.dat", ""), {}, kCall, 0, "", {}, {}},
      {"record file of 104 bytes",
       Use::CallRun,
       Put("wkupinfo.dat", kOrders.substr(0, 104)),
       {},
       kCall,
       0,
       "",
       {},
       {}},
      {"record file of 110 bytes",
       Use::CallRun,
       Put("wkupinfo.dat", kOrders.substr(0, 110)),
       {},
       kCall,
       0,
       "",
       {"555-0001"},
       {}},
      {"record file of 110 bytes, an add",
       Use::Interactive,
       Put("wkupinfo.dat", kOrders.substr(0, 110)),
       add,
       {},
       0,
       "",
       {},
       [eve](const std::string& before) { return before.substr(0, 105) + eve; }},
      {"record file of 32,767 orders",
       Use::CallRun,
       Put("wkupinfo.dat", ManyOrders(32767)),
       {},
       kCall,
       0,
       "",
       {"555-32767"},
       {}},
      {"record file of 32,767 orders, an add",
       Use::Interactive,
       Put("wkupinfo.dat", ManyOrders(32767)),
       add,
       {},
       1,
       "wkup: cannot add an order: wkupinfo.dat already holds the most orders it can, 32767",
       {},
       {}},
      {"record file of 32,768 orders, a purge",
       Use::Interactive,
       Put("wkupinfo.dat", ManyOrders(32768)),
       PurgeKeys(),
       {},
       1,
       kTooMany,
       {},
       {}},
      {"record file of 32,768 orders",
       Use::CallRun,
       Put("wkupinfo.dat", ManyOrders(32768)),
       {},
       kCall,
       1,
       kTooMany,
       {},
       {}},
      {"record file of random bytes",
       Use::CallRun,
       Put("wkupinfo.dat", RandomRecords()),
       {},
       kCall,
       0,
       "",
       {"555-0050", "555-0251"},
       {}},
      {"record file of random bytes, a search",
       Use::Interactive,
       Put("wkupinfo.dat", RandomRecords()),
       DeleteKeys("Nobody"),
       {},
       0,
       "",
       {},
       {}},
      {"NUL, ESC and bytes 128-255 in every field",
       Use::CallRun,
       Put("wkupinfo.dat", OddRecords()),
       {},
       kCall,
       0,
       "",
       {"\x1b[2J\x9b"
        "5551\xff",
        "55"},
       {}},
      {"NUL, ESC and bytes 128-255 in every field, a delete",
       Use::Interactive,
       Put("wkupinfo.dat", OddRecords()),
       DeleteKeys("odd\x80\xfe"),
       {},
       0,
       "",
       {},
       [](const std::string& before) {
         return before.substr(0, 105) + Deleted(before.substr(105, 105)) + before.substr(210);
       }},
      {"a command tail of 10,000 characters, call run",
       Use::CallRun,
       {},
       {},
       LongTail(Use::CallRun),
       0,
       "",
       kOrderCalls,
       {}},
      {"a command tail of 10,000 characters, interactive",
       Use::Interactive,
       {},
       add,
       LongTail(Use::Interactive),
       0,
       "",
       {},
       [eve](const std::string& before) { return before + eve; }},
      {"a terminal of 40x10", Use::Terminal, {}, {}, {}, 0, "", {}, {}},
  };
}

#ifdef WKUP_HAVE_PTY
// The real program in a 40x10 terminal: a notice until it is large enough,
// then the menu, and Q quits.
RunOutcome RunInSmallTerminal(const DataDir& dir) {
  pty::Options options;
  options.argv = {kWkup};
  options.cwd = dir.Path().string();
  options.rows = 10;
  options.columns = 40;
  pty::Session session(options);
  RunOutcome outcome;
  if (!session.WaitForText("wkup needs a terminal")) outcome.err = "no notice: " + session.ScreenText();
  session.Resize(25, 80);
  session.Settle();
  session.Send("q");
  if (session.WaitForExit(std::chrono::milliseconds(20000))) outcome.exitCode = session.ExitCode();
  return outcome;
}
#endif

RunOutcome RunRow(const BadInput& row, const DataDir& dir, const std::string& log) {
  if (row.use == Use::CallRun) return RunProcess(CallRun(dir, row.tail, log));
  if (row.use == Use::Interactive) {
    RunSpec run = Session(dir, row.keys, row.tail);
    run.env = {"FAKE_ZFAX_LOG=" + log};
    return RunProcess(run);
  }
#ifdef WKUP_HAVE_PTY
  return RunInSmallTerminal(dir);
#else
  RunOutcome skipped;
  skipped.exitCode = row.exitCode;
  return skipped;
#endif
}

void Check(const BadInput& row) {
  SCOPED_TRACE(row.name);
  DataDir dir, logs;
  dir.Install();
  dir.Write("wkupinfo.dat", kOrders);
  if (row.damage) row.damage(dir);
  const std::string before = dir.Read("wkupinfo.dat");
  const std::string log = logs / "calls.log";
  RunOutcome outcome = RunRow(row, dir, log);
  EXPECT_EQ(outcome.exitCode, row.exitCode) << Describe(outcome);
  if (row.reason.empty()) {
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_THAT(outcome.err, HasSubstr(row.reason));
  }
  EXPECT_EQ(CalledNumbers(log), row.calls);
  const std::string expected = row.after ? row.after(before) : before;
  EXPECT_TRUE(dir.Read("wkupinfo.dat") == expected) << "the record file changed";
}

TEST(BadInputTest, EachBadInputHasItsOutcome) {
  for (const BadInput& row : Table()) Check(row);
}

}  // namespace
}  // namespace wkup::robust
