#include "desk/orders.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/failure.h"
#include "desk/call_history.h"
#include "desk/views.h"
#include "records/record_file.h"
#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::desk {
namespace {

using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

std::string Deleted(const std::string& time) { return MakeRecord("deleted", "deleted", time); }

class OrdersTest : public testing::DataDirTest {
 protected:
  void Store(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& record : records) bytes += record;
    WriteFileBytes("wkupinfo.dat", bytes);
  }

  // The wake-up times, or names, of the orders in their order.
  static std::vector<std::string> Times(const std::vector<Order>& orders) {
    std::vector<std::string> times;
    for (const Order& order : orders) times.push_back(FieldTexts(order.record)[2]);
    return times;
  }
  static std::vector<int> Numbers(const std::vector<Order>& orders) {
    std::vector<int> numbers;
    for (const Order& order : orders) numbers.push_back(order.number);
    return numbers;
  }
};

TEST_F(OrdersTest, NoRecordFileIsNoOrdersAndStaysSo) {
  EXPECT_TRUE(ReadLiveOrders().empty());
  EXPECT_FALSE(std::filesystem::exists("wkupinfo.dat"));
}

TEST_F(OrdersTest, ListsLiveOrdersByTimeNeverCalledTimesLast) {
  Store({MakeRecord("A", "1", "0700"), MakeRecord("B", "2", "7:00"), Deleted("0600"), MakeRecord("C", "3", "2330"),
         MakeRecord("D", "4", "0015"), MakeRecord("E", "5", "0700"), MakeRecord("F", "6", "7am"),
         MakeRecord("G", " deleted ", "0100"), MakeRecord("H", "7", "0000")});
  std::vector<Order> orders = ReadLiveOrders();
  EXPECT_EQ(Numbers(orders), (std::vector<int>{1, 2, 4, 5, 6, 7, 9})) << "deleted orders are not live";
  SortByTime(orders);
  EXPECT_EQ(Times(orders), (std::vector<std::string>{"0000", "0015", "0700", "0700", "2330", "7:00", "7am"}));
  EXPECT_EQ(Numbers(orders), (std::vector<int>{9, 5, 1, 6, 4, 2, 7})) << "file order among equal times";
}

TEST_F(OrdersTest, DueWindowsAcrossMidnight) {
  Store({MakeRecord("A", "1", "0700"), MakeRecord("B", "2", "2330"), MakeRecord("C", "3", "0015"),
         MakeRecord("D", "4", "2200"), MakeRecord("E", "5", "0600"), MakeRecord("F", "6", "7:00"),
         MakeRecord("G", "7", "2359"), MakeRecord("H", "8", "0000")});
  std::vector<Order> orders = ReadLiveOrders();
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> times;
  } cases[] = {
      {"2200", "0600", {"2200", "2330", "2359", "0000", "0015", "0600"}},
      {"23:30", "00:00", {"2330", "2359", "0000"}},
      {"0000", "0700", {"0000", "0015", "0600", "0700"}},
      {"0700", "0700", {"0700"}},
      {"0601", "0659", {}},
      {"0601", "0600", {"0700", "2200", "2330", "2359", "0000", "0015", "0600"}},
  };
  for (const Case& c : cases) {
    std::vector<Order> due = DueBetween(orders, *ParseTimeOfDay(c.from), *ParseTimeOfDay(c.to));
    EXPECT_EQ(Times(due), c.times) << c.from << " to " << c.to;
  }
  for (const char* bad : {"2400", "7", "7:00", "07:60", "0700x", ""})
    EXPECT_EQ(ParseTimeOfDay(bad), std::nullopt) << bad;
}

TEST_F(OrdersTest, CheckNamesNeverCallableOrdersAndCopies) {
  Store({MakeRecord("ok", "555-0100", "0700"), MakeRecord("a", "1", "7:00"), MakeRecord("b", "1", "7am"),
         MakeRecord("c", "1", "2400"), MakeRecord("d", "1", "0760"), MakeRecord("e", "1", " 700"),
         MakeRecord("f", "---", "0700"), MakeRecord("g", "", "0700"), MakeRecord("h", "+*#", "0700"),
         MakeRecord("ok", "555-0100", "0700"), MakeRecord("i", "(0)", "2359"), MakeRecord("j", "*99#", "0000"),
         MakeRecord("ok", "555-0100", "0700", "elsewhere"), Deleted("7:00"), Deleted("7:00")});
  std::vector<Problem> problems = CheckOrders(ReadLiveOrders());
  std::vector<std::string> lines;
  for (const Problem& p : problems) lines.push_back(std::to_string(p.number) + " " + p.reason);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2 the wake-up time \"7:00\" is not four digits from 0000 to 2359",
                       "3 the wake-up time \"7am \" is not four digits from 0000 to 2359",
                       "4 the wake-up time \"2400\" is not four digits from 0000 to 2359",
                       "5 the wake-up time \"0760\" is not four digits from 0000 to 2359",
                       "6 the wake-up time \" 700\" is not four digits from 0000 to 2359",
                       "7 the telephone number \"---\" dials nothing",
                       "8 the telephone number \"\" dials nothing",
                       "9 the telephone number \"+*#\" dials nothing",
                       "10 the same order as record 1",
                   }));
}

// Orders with quotes, commas, blanks and bytes above 127 (code page 437).
const std::vector<std::string> kAwkward = {
    MakeRecord("O'Brien, \"Jim\"", "+1 (555) 0100", "0630", "12 Rue de l'\x82glise", "Z\x81rich", "ZH", "8001"),
    MakeRecord("  Lead blanks", "555;0101", "2359", "\xC9\xCD\xBB box", "K\x94ln", "", ""),
    MakeRecord("Plain", "5550102", "0000", "", "", "", ""),
};

TEST_F(OrdersTest, ExportAndImportRoundTripEveryByte) {
  Store(kAwkward);
  std::string csv = ExportCsv(ReadLiveOrders());
  EXPECT_EQ(csv,
            "Name,Phone,WakeTime,Address,City,State,Zip\r\n"
            "\"O'Brien, \"\"Jim\"\"\",+1 (555) 0100,0630,12 Rue de l'église,Zürich,ZH,8001\r\n"
            "\"  Lead blanks\",555;0101,2359,╔═╗ box,Köln,,\r\n"
            "Plain,5550102,0000,,,,\r\n");
  std::string stored = ReadFileBytes("wkupinfo.dat");
  Store({});
  ImportOutcome outcome = ImportCsv(csv, "orders.csv");
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  EXPECT_EQ(outcome.added, 3);
  EXPECT_EQ(ReadFileBytes("wkupinfo.dat"), stored);
}

TEST_F(OrdersTest, AnImportWithOneBadRowWritesNothing) {
  Store({kAwkward[2], Deleted("0700")});
  const std::string before = ReadFileBytes("wkupinfo.dat");
  struct Case {
    std::string row;
    std::string error;
  } cases[] = {
      {"Ann,555,7:00,,,,", "orders.csv:3: the wake-up time \"7:00\" is not four digits from 0000 to 2359"},
      {"Ann,---,0700,,,,", "orders.csv:3: the telephone number \"---\" dials nothing"},
      {"Ann,555,0700,,,", "orders.csv:3: 7 fields expected, found 6"},
      {"Ann,555,0700,,,,,", "orders.csv:3: 7 fields expected, found 8"},
      {"A name much longer than thirty chars,555,0700,,,,",
       "orders.csv:3: Name is 36 characters long, at most 30"},
      {"Ann,555,0700,,Z\xC3\xBCrich \xE2\x82\xAC,,",
       "orders.csv:3: City holds a character that code page 437 lacks, or is not UTF-8"},
      {"Ann,555,0700,,Z\xFCrich,,",
       "orders.csv:3: City holds a character that code page 437 lacks, or is not UTF-8"},
      {"Ann,555,0700,\"two\nlines\",,,", "orders.csv:3: Address holds a control character"},
      {"\"Ann\"x,555,0700,,,,", "orders.csv:3: text after a closing quote"},
      {"Ann,deleted,0700,,,,", "orders.csv:3: the telephone number \"deleted\" marks a deleted order"},
      {"Bob,556,0700,,,,", "orders.csv:3: the same order as line 2"},
      {"Plain,5550102,0000,,,,", "orders.csv:3: the same order as record 1"},
  };
  for (const Case& c : cases) {
    std::string csv =
        "Name,Phone,WakeTime,Address,City,State,Zip\nBob,556,0700,,,,\n" + c.row + "\nCy,557,0701,,,,\n";
    ImportOutcome outcome = ImportCsv(csv, "orders.csv");
    EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error}) << c.row;
    EXPECT_EQ(outcome.added, 0);
    EXPECT_EQ(ReadFileBytes("wkupinfo.dat"), before) << c.row;
  }
  ImportOutcome noHeader = ImportCsv("Bob,556,0700,,,,\n", "orders.csv");
  EXPECT_EQ(noHeader.errors, std::vector<std::string>{"orders.csv:1: the first line must name the columns: "
                                                      "Name,Phone,WakeTime,Address,City,State,Zip"});
  ImportOutcome twoBad = ImportCsv(
      "name,phone,waketime,address,city,state,zip\r\nA,1,7:00,,,,\r\nB,2,0700,,,,\r\n"
      "C,,0800,,,,\r\n",
      "x.csv");
  EXPECT_EQ(twoBad.errors.size(), 2u) << "every bad row is named";
  EXPECT_EQ(ReadFileBytes("wkupinfo.dat"), before);
}

TEST_F(OrdersTest, AnImportFillsTheFileTo32767OrdersAndNoFurther) {
  std::string bytes;
  const std::string filler = MakeRecord("deleted", "deleted", "0000");
  bytes.reserve(32766 * filler.size());
  for (int i = 0; i < 32766; ++i) bytes += filler;
  WriteFileBytes("wkupinfo.dat", bytes);
  const std::string header = "Name,Phone,WakeTime,Address,City,State,Zip\n";
  ImportOutcome tooMany = ImportCsv(header + "A,1,0700,,,,\nB,2,0700,,,,\n", "two.csv");
  EXPECT_EQ(tooMany.errors, std::vector<std::string>{
                                "two.csv: 2 orders do not fit: wkupinfo.dat holds 32766 records, at most 32767"});
  EXPECT_EQ(ReadFileBytes("wkupinfo.dat").size(), 32766 * 105u);
  ImportOutcome one = ImportCsv(header + "A,1,0700,,,,\n", "one.csv");
  EXPECT_EQ(one.errors, std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes("wkupinfo.dat").size(), 32767 * 105u);
  EXPECT_EQ(ReadLiveOrders().size(), 1u);
  ImportOutcome full = ImportCsv(header + "B,2,0700,,,,\n", "more.csv");
  EXPECT_EQ(full.errors.size(), 1u);
  for (int count : {32768, 65535, 65536, 65537}) {
    bytes.clear();
    for (int i = 0; i < count; ++i) bytes += filler;
    WriteFileBytes("wkupinfo.dat", bytes);
    EXPECT_THROW(ReadLiveOrders(), Failure) << count;
    EXPECT_THROW(ImportCsv(header + "C,3,0700,,,,\n", "more.csv"), Failure) << count;
    CloseAllFiles();
    EXPECT_EQ(ReadFileBytes("wkupinfo.dat").size(), count * 105u) << count << " records: nothing written";
  }
}

TEST(CallHistoryTest, TheLastLineOfANumberWins) {
  auto calls = LastCalls(
      "2026-12-20 07:00:01 WKUP0700.zvd 555-0100\n"
      "2026-12-21 07:00:01 WKUP0700.zvd 555-0100 -- attempt 1 of 2: no answer (30 s)\n"
      "garbage line\n"
      "2026-12-21 07:00:02 WKUP0700.zvd 555 0101 -- answered (8 s)\r\n"
      "2026-12-21 07:09:01 WKUP0700.zvd 555-0100 -- not answered after 2 attempts\n"
      "2026-12-21 07:10 WKUP0700.zvd 555-0102 -- cut short\n"
      "2026-12-21 07:11:00 WKUP0700.zvd 555\\x0d0103 -- cancelled\n"
      "2026-12-21 07:12:00 WKUP0700.zvd 555-0104 -- missed (20 minutes late) -- \"Ann \\x22Red\\x22 Lee\"\n"
      "2026-12-21 07:13:00 WKUP0700.zvd 555-0105 -- \"Bob\"\n"
      "2026-12-21 07:14:00 WKUP0700.zvd 555-0106 -- acknowledged -- \"\"\n");
  EXPECT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls["555-0104"].outcome, "missed (20 minutes late)") << "the guest's name is not the outcome";
  EXPECT_EQ(calls["555-0105"].outcome, "logged");
  EXPECT_EQ(calls["555-0106"].outcome, "acknowledged");
  EXPECT_EQ(calls["555-0100"].at, "2026-12-21 07:09:01");
  EXPECT_EQ(calls["555-0100"].outcome, "not answered after 2 attempts");
  EXPECT_EQ(calls["555 0101"].outcome, "answered (8 s)");
  EXPECT_EQ(calls[LoggedNumber("555\r0103")].outcome, "cancelled");
  EXPECT_EQ(LastCalls("2026-12-20 07:00:01 WKUP0700.zvd 555\n")["555"].outcome, "logged");
}

TEST(CallHistoryTest, RawControlBytesOfTheLogReachNoTerminal) {
  auto calls = LastCalls(
      "2026-12-21 07:00:01 WKUP0700.zvd 555 -- busy (486 \x1b[8m\xc2\x9b"
      "2J) \\x07\n");
  EXPECT_EQ(calls["555"].outcome, "busy (486 \\x1b[8m\\xc2\\x9b2J) \\x07");
}

TEST_F(OrdersTest, TheTableAlignsEveryColumnWithTheLastCall) {
  // Code page 437 bytes, shown as UTF-8.
  Store({MakeRecord("Zo\x89 M\x81ller", "555 0101", "0730",
                    "Hauptstra\xE1"
                    "e 1",
                    "K\x94ln", "NW", "50667"),
         MakeRecord("Al", "555-0100", "0700")});
  std::vector<Order> orders = ReadLiveOrders();
  SortByTime(orders);
  auto calls = LastCalls("2026-12-21 07:00:01 WKUP0700.zvd 555-0100 -- answered (8 s)\n");
  EXPECT_EQ(ShowOrders(orders, calls, Format::Table),
            "No.  Time  Name        Phone     Address        City  St  Zip    Last call\n"
            "  2  0700  Al          555-0100                                  2026-12-21 07:00:01 answered (8 s)\n"
            "  1  0730  Zoë Müller  555 0101  Hauptstraße 1  Köln  NW  50667  -\n");
  EXPECT_EQ(ShowOrders(orders, calls, Format::Csv),
            "Record,Name,Phone,WakeTime,Address,City,State,Zip,LastCallAt,LastCall\r\n"
            "2,Al,555-0100,0700,,,,,2026-12-21 07:00:01,answered (8 s)\r\n"
            "1,Zoë Müller,555 0101,0730,Hauptstraße 1,Köln,NW,50667,,\r\n");
  EXPECT_EQ(
      ShowOrders(orders, calls, Format::Json),
      "[\n"
      "  {\"record\": 2, \"name\": \"Al\", \"phone\": \"555-0100\", \"wake_time\": \"0700\", \"address\": \"\", "
      "\"city\": \"\", \"state\": \"\", \"zip\": \"\", \"last_call\": {\"at\": \"2026-12-21 07:00:01\", "
      "\"outcome\": \"answered (8 s)\"}},\n"
      "  {\"record\": 1, \"name\": \"Zoë Müller\", \"phone\": \"555 0101\", \"wake_time\": \"0730\", "
      "\"address\": \"Hauptstraße 1\", \"city\": \"Köln\", \"state\": \"NW\", \"zip\": \"50667\", "
      "\"last_call\": null}\n"
      "]\n");
  EXPECT_EQ(ShowOrders({}, calls, Format::Json), "[]\n");
}

// The command as an operator runs it.
class OrdersCommandTest : public ::testing::Test {
 protected:
  robust::RunOutcome Orders(const std::vector<std::string>& arguments) const {
    robust::RunSpec run;
    run.argv = {WKUP_ORDERS_PATH, dir.Path().string()};
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    return robust::RunProcess(run);
  }
  robust::DataDir dir;
};

// With the sip backend, check says when the last call of the busiest
// minutes would go out; calls that would come past late_minutes are never
// placed, so they make the exit status 2 like orders that are never called.
TEST_F(OrdersCommandTest, CheckSaysWhenTheBusiestMinutesLastCallsGoOut) {
  std::string records;
  for (int i = 0; i < 100; ++i)
    records += MakeRecord("G" + std::to_string(i), "555-" + std::to_string(1000 + i), "0700");
  records += MakeRecord("LATE", "555-9999", "0730") + MakeRecord("BAD", "555-9998", "7:30");
  dir.Write("wkupinfo.dat", records);
  dir.Write("config.dat", (dir.Path() / "voice").string() + "/\r\n");
  std::filesystem::create_directory(dir.Path() / "voice");
  struct Case {
    const char* settings;
    const char* line;  // the 07:00 line from "07:00"
    int exitCode;
  } cases[] = {
      {"channels = 20\n", "07:00  100 calls, the last placed about 07:01:25\n", 2},
      {"channels = 4\n",
       "07:00  100 calls, the last placed about 07:08:29 -- warning: more than 3 minutes late; channels = 12 "
       "would "
       "place them all within 3 minutes\n",
       2},
      {"channels = 4\nlate_minutes = 5\n",
       "07:00  100 calls, the last placed about 07:08:29 -- warning: 40 would come past late_minutes (5) and be "
       "missed; channels = 12 would place them all within 3 minutes\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    dir.Write("voice/zfax.conf", std::string("backend = sip\nsip_uri = sip:{number}@192.0.2.1\n") + c.settings);
    robust::RunOutcome check = Orders({"check"});
    EXPECT_EQ(check.exitCode, c.exitCode) << robust::Describe(check);
    std::string expected = "record 102: the wake-up time \"7:30\" is not four digits from 0000 to 2359\n";
    EXPECT_EQ(check.out.substr(0, expected.size()), expected);
    EXPECT_NE(check.out.find(std::string("\n  ") + c.line), std::string::npos) << robust::Describe(check);
    EXPECT_NE(check.out.find("\n  07:30    1 call, the last placed about 07:30:00\n"), std::string::npos)
        << check.out;
  }
  dir.Write("wkupinfo.dat", records.substr(0, 101 * 105));  // no order that is never called
  dir.Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\n");
  EXPECT_EQ(Orders({"check"}).exitCode, 0) << "late, but every call is placed";
  dir.Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nlate_minutes = 5\n");
  EXPECT_EQ(Orders({"check"}).exitCode, 2);
  dir.Write("voice/zfax.conf", "backend = log\n");
  robust::RunOutcome logged = Orders({"check"});
  EXPECT_EQ(logged.exitCode, 0);
  EXPECT_EQ(logged.out, "") << "the log backend places no calls";
}

TEST_F(OrdersCommandTest, ExitStatusesAndConcurrentImports) {
  dir.Write("wkupinfo.dat", MakeRecord("A", "555", "0700") + MakeRecord("B", "556", "7:00"));
  robust::RunOutcome check = Orders({"check"});
  EXPECT_EQ(check.exitCode, 2) << robust::Describe(check);
  EXPECT_EQ(check.out, "record 2: the wake-up time \"7:00\" is not four digits from 0000 to 2359\n");
  EXPECT_EQ(Orders({"list"}).exitCode, 0);
  EXPECT_EQ(Orders({"due", "2500", "0600"}).exitCode, 1);
  EXPECT_EQ(Orders({"frobnicate"}).exitCode, 1);
  robust::RunSpec relative;
  relative.argv = {WKUP_ORDERS_PATH, dir.Path().string(), "import", "c.csv"};
  relative.cwd = (dir.Path() / "elsewhere").string();
  std::filesystem::create_directory(relative.cwd);
  dir.Write("elsewhere/c.csv", "Name,Phone,WakeTime,Address,City,State,Zip\nC,557,0900,,,,\n");
  robust::RunOutcome fromHere = robust::RunProcess(relative);
  EXPECT_EQ(fromHere.out, "imported 1 order\n")
      << "the file is named from where the command runs; " << robust::Describe(fromHere);
  robust::RunOutcome missing = Orders({"import", dir / "none.csv"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.csv"), std::string::npos) << missing.err;

  // Two imports at once: both land whole, one after the other.
  for (const char* file : {"a.csv", "b.csv"}) {
    std::string csv = "Name,Phone,WakeTime,Address,City,State,Zip\n";
    for (int i = 0; i < 500; ++i)
      csv += std::string(file, 1) + std::to_string(i) + ",555" + std::to_string(i) + ",0800,,,,\n";
    dir.Write(file, csv);
  }
  auto a = std::async(std::launch::async, [this] { return Orders({"import", dir / "a.csv"}); });
  auto b = std::async(std::launch::async, [this] { return Orders({"import", dir / "b.csv"}); });
  robust::RunOutcome outA = a.get(), outB = b.get();
  EXPECT_EQ(outA.out, "imported 500 orders\n") << robust::Describe(outA);
  EXPECT_EQ(outB.out, "imported 500 orders\n") << robust::Describe(outB);
  std::vector<std::string> records = robust::RecordsOf(dir.Read("wkupinfo.dat"));
  ASSERT_EQ(records.size(), 1003u);
  for (std::size_t i = 3; i < records.size(); i += 500)
    for (std::size_t j = i; j < i + 500; ++j) EXPECT_EQ(records[j][0], records[i][0]) << j;
}

}  // namespace
}  // namespace wkup::desk
