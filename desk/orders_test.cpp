#include "desk/orders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/failure.h"
#include "desk/call_history.h"
#include "desk/views.h"
#include "base/civil_date.h"
#include "records/live_orders.h"
#include "records/record_file.h"
#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::desk {
namespace {

using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

std::string Deleted(const std::string& time) { return MakeRecord("deleted", "deleted", time); }

WakeupRecord Record(const std::string& bytes) {
  WakeupRecord record{};
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

Order OrderOf(const std::string& phone, const std::string& time) {
  return {1, Record(MakeRecord("x", phone, time))};
}

// The history's last call of the order, as the table shows it.
std::string LastCallOf(const CallHistory& calls, const std::string& phone, const std::string& time) {
  std::optional<LastCall> call = calls.Of(OrderOf(phone, time).record);
  return !call ? "-" : std::string(call->at) + " " + std::string(call->outcome);
}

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
            "Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language\r\n"
            "\"O'Brien, \"\"Jim\"\"\",'+1 (555) 0100,0630,12 Rue de l'église,Zürich,ZH,8001,,,\r\n"
            "\"  Lead blanks\",\"555;0101\",2359,╔═╗ box,Köln,,,,,\r\n"
            "Plain,5550102,0000,,,,,,,\r\n");
  std::string stored = ReadFileBytes("wkupinfo.dat");
  Store({});
  ImportOutcome outcome = ImportCsv(csv, "orders.csv");
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  EXPECT_EQ(outcome.added, 3);
  EXPECT_EQ(ReadFileBytes("wkupinfo.dat"), stored);
}

TEST_F(OrdersTest, CellsASpreadsheetWouldRunAreExportedInertAndImportedAsTheyWere) {
  struct Case {
    std::string name;
    std::string cell;  // as exported
  } cases[] = {
      {"=HYPERLINK(\"http://x.ex\",\"x\")", "\"'=HYPERLINK(\"\"http://x.ex\"\",\"\"x\"\")\""},
      {"@SUM(1+1)*cmd|' /C calc'!A0", "'@SUM(1+1)*cmd|' /C calc'!A0"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"  =1+1", "\"'  =1+1\""},                                 // spreadsheets may drop the blanks first
      {"Ann;=cmd|' /C calc'!A0", "\"Ann;=cmd|' /C calc'!A0\""},  // one cell where ; separates cells
      {"'Tis Ann", "''Tis Ann"},                                 // an apostrophe of its own is kept
      {"''", "'''"},
      {"'", "''"},
      {"'=1", "''=1"},
      {"O'Brien = Ann", "O'Brien = Ann"},
      {"Ann - Bob @ home", "Ann - Bob @ home"},
      {"\x09\x0D tab and CR bytes", "○♪ tab and CR bytes"},  // glyphs, which no spreadsheet runs
  };
  std::vector<std::string> records;
  for (const Case& c : cases) records.push_back(MakeRecord(c.name, "555", "0700"));
  records.push_back(MakeRecord("Ann", "+1 555 0100", "0700", "=cmd|' /C calc'!A0", "@x", "-", "+0"));
  Store(records);
  const std::string stored = ReadFileBytes("wkupinfo.dat");
  std::string csv = ExportCsv(ReadLiveOrders());
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < csv.size();) {
    std::size_t end = csv.find("\r\n", at);
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[i + 1], cases[i].cell + ",555,0700,,,,,,,") << cases[i].name;
  EXPECT_EQ(lines.back(), "Ann,'+1 555 0100,0700,'=cmd|' /C calc'!A0,'@x,'-,'+0,,,");
  Store({});
  ImportOutcome outcome = ImportCsv(csv, "orders.csv");
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes("wkupinfo.dat"), stored) << "every byte back as it was";
  EXPECT_EQ(ExportCsv(ReadLiveOrders()), csv);
}

TEST_F(OrdersTest, AnIncompleteLastRecordIsListedAndChecked) {
  const std::string torn = MakeRecord("Torn", "555-0102", "0730", "1 Long Street", "Springfield");
  Store({MakeRecord("A", "555-0100", "0700"), Deleted("0600"), torn.substr(0, 79)});
  std::vector<Order> orders = ReadLiveOrders();
  ASSERT_EQ(Numbers(orders), (std::vector<int>{1, 3}));
  EXPECT_FALSE(orders[0].Incomplete());
  EXPECT_EQ(orders[1].bytes, 79u);
  EXPECT_EQ(FieldTexts(orders[1].record),
            (std::vector<std::string>{"Torn", "555-0102", "0730", "1 Long Street", "Spring", "", ""}))
      << "the missing bytes read as blanks";
  std::vector<Problem> problems = CheckOrders(orders);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].number, 3);
  EXPECT_EQ(problems[0].reason,
            "incomplete, only 79 of its 105 bytes are in wkupinfo.dat (a write cut short); the next order added "
            "is written over it");
  EXPECT_NE(ShowOrders(orders, CallHistory(orders), Format::Table)
                .find("  3  0730  Torn  555-0102  1 Long Street  Spring"),
            std::string::npos);
  EXPECT_NE(
      ShowOrders(orders, CallHistory(orders), Format::Json).find("\"last_call\": null, \"incomplete_bytes\": 79}"),
      std::string::npos);
  EXPECT_EQ(ExportCsv(orders),
            "Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language\r\nA,555-0100,0700,,,,,,,\r\n")
      << "an export holds whole orders only";
  for (std::size_t bytes : {1u, 44u, 104u}) {
    Store({MakeRecord("A", "555-0100", "0700"), torn.substr(0, bytes)});
    orders = ReadLiveOrders();
    ASSERT_EQ(orders.size(), 2u) << bytes;
    EXPECT_EQ(orders[1].bytes, bytes);
    EXPECT_EQ(CheckOrders(orders).size(), 1u) << bytes;
  }
}

// due lists an incomplete last record exactly where the call run calls it:
// read after a deleted or called last whole record (completed with zero
// bytes), at a time some whole record has.
TEST_F(OrdersTest, DueListsAnIncompleteLastRecordOnlyWhereTheCallRunCallsIt) {
  const std::string torn = MakeRecord("Torn", "555-0109", "0800").substr(0, 60);
  const CivilDate today = LocalDate(std::time(nullptr));
  struct Case {
    const char* what;
    std::vector<std::string> whole;
    std::string tail;
    bool listed;
  } cases[] = {
      {"after a called last record", {MakeRecord("A", "1", "0800")}, torn, true},
      {"after a deleted last record", {MakeRecord("A", "1", "0800"), Deleted("0600")}, torn, true},
      {"after a live last record of another time", {MakeRecord("A", "1", "0800"), MakeRecord("B", "2", "0700")},
       torn, false},
      {"no whole record at its time", {Deleted("0600")}, torn, false},
      {"a deleted record at its time starts the calls", {Deleted("0800")}, torn, true},
      {"no whole record at all", {}, torn, false},
      {"its time cut", {MakeRecord("A", "1", "0800")}, torn.substr(0, 46), false},
      {"its Phone deleted", {MakeRecord("A", "1", "0800")}, MakeRecord("deleted", "deleted", "0800").substr(0, 50),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> records = c.whole;
    records.push_back(c.tail);
    Store(records);
    std::vector<Order> due = ReadDueOrders(*ParseTimeOfDay("0800"), *ParseTimeOfDay("0800"), today);
    EXPECT_EQ(!due.empty() && due.back().Incomplete(), c.listed);
  }
  // A last whole record dated for another day is not called: the tail is not read.
  Store({});
  WakeupRecord dated = Record(MakeRecord("A", "1", "0800"));
  AppendOrder(dated, OrderPlan::Once(AddDays(today, 1)));
  WriteFileBytes("wkupinfo.dat", ReadFileBytes("wkupinfo.dat") + torn);
  EXPECT_TRUE(ReadDueOrders(*ParseTimeOfDay("0800"), *ParseTimeOfDay("0800"), today).empty());
  std::vector<Order> tomorrow = ReadDueOrders(*ParseTimeOfDay("0800"), *ParseTimeOfDay("0800"), AddDays(today, 1));
  ASSERT_EQ(tomorrow.size(), 2u);
  EXPECT_TRUE(tomorrow[1].Incomplete());
}

TEST_F(OrdersTest, AnImportWritesOverAnIncompleteLastRecord) {
  Store({MakeRecord("A", "555-0100", "0700"), MakeRecord("Torn", "555-0102", "0730").substr(0, 79)});
  ImportOutcome outcome = ImportCsv("Name,Phone,WakeTime,Address,City,State,Zip\nB,556,0800,,,,\n", "b.csv");
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes("wkupinfo.dat"), MakeRecord("A", "555-0100", "0700") + MakeRecord("B", "556", "0800"));
}

// A field of any length with one byte of every value anywhere in it: only
// printable ASCII is stored as it stands, every other byte has its reason.
TEST(FieldProblemTest, EveryByteAtEveryPlaceIsTakenOrRefused) {
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(value);
        std::string bytes;
        const std::string problem = FieldProblem(kNameField, text, bytes);
        const bool printable = value >= 0x20 && value <= 0x7e;
        EXPECT_EQ(problem.empty(), printable) << "byte " << value << " at " << at << " of " << length;
        if (printable) {
          EXPECT_EQ(bytes, text);
        }
      }
    }
  }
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
                                                      "Name,Phone,WakeTime,Address,City,State,Zip, and may go "
                                                      "on with From,Until,Language"});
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

// More rows than the room first made for them (kept for the most a file
// may take): every row is still checked against every earlier one.
TEST_F(OrdersTest, AnImportOfMoreRowsThanFitStillNamesEveryCopy) {
  std::string csv = "Name,Phone,WakeTime,Address,City,State,Zip\n";
  for (int i = 1; i <= 32770; ++i) csv += "G" + std::to_string(i) + "," + std::to_string(i) + ",0700,,,,\n";
  csv += "G5,5,0700,,,,\nG32770,32770,0700,,,,\n";
  ImportOutcome outcome = ImportCsv(csv, "many.csv");
  EXPECT_EQ(outcome.errors,
            (std::vector<std::string>{"many.csv:32772: the same order as line 6",
                                      "many.csv:32773: the same order as line 32771"}));
  EXPECT_EQ(outcome.added, 0);
  EXPECT_FALSE(std::filesystem::exists("wkupinfo.dat") && std::filesystem::file_size("wkupinfo.dat") > 0);
}

TEST(CallHistoryTest, TheLastLineOfAnOrdersNumberAtItsWakeUpTimeWins) {
  struct Case {
    const char* phone;
    const char* time;
    const char* shown;
  } cases[] = {
      {"555-0100", "0700", "2026-12-21 07:09:01 not answered after 2 attempts"},
      {"555-0100", "0800", "2026-12-21 08:00:07 answered (4 s)"},
      {"555-0100", "0900", "-"},  // a new order of the same number: never called
      {"555-0101", "0700", "2026-12-21 07:00:02 answered (8 s)"},     // the same telephone as 555 0101
      {" 555 0101 ", "0700", "2026-12-21 07:00:02 answered (8 s)"},  // dialled without the blanks around
      {"(555) 0111", "0700", "2026-12-21 07:18:00 by phone: 0700 set for 5550111"},  // logged as dialled
      {"555-0102", "0700", "-"},
      {"555\r0103", "0700", "2026-12-21 07:11:00 cancelled"},
      {"555-0104", "0700", "2026-12-21 07:12:00 missed (20 minutes late)"},  // the name is not the outcome
      {"555-0105", "0700", "2026-12-21 07:13:00 logged"},
      {"555-0106", "0700", "2026-12-21 07:14:00 acknowledged"},
      {"555-0107", "0700", "-"},
      {"555-0108", "0716", "2026-12-21 07:16:00 failed (\\x1b]0;owned\\x07\\x1b[8m486 Busy)"},
      {"555-0110", "0700", "2026-12-21 07:18:00 answered (3 s)"},  // a name in UTF-8, " -- " in it
      {"5 -- 6", "0700", "2026-12-21 07:19:00 answered"},          // a number that looks like an event
  };
  std::vector<Order> orders;
  for (const Case& c : cases) orders.push_back(OrderOf(c.phone, c.time));
  CallHistory calls(orders);
  calls.Read(
      "2026-12-20 07:00:01 WKUP0700.zvd 555-0100\n"
      "2026-12-21 07:00:01 WKUP0700.zvd 555-0100 -- attempt 1 of 2: no answer (30 s)\n"
      "garbage line\n"
      "2026-12-21 07:00:02 WKUP0700.zvd 555 0101 -- answered (8 s)\r\n"
      "2026-12-21 07:09:01 WKUP0700.zvd 555-0100 -- not answered after 2 attempts\n"
      "2026-12-21 07:10 WKUP0700.zvd 555-0102 -- cut short\n"
      "2026-12-21 07:11:00 WKUP0700.zvd 555\\x0d0103 -- cancelled\n"
      "2026-12-21 07:12:00 WKUP0700.zvd 555-0104 -- missed (20 minutes late) -- \"Ann \\x22Red\\x22 Lee\"\n"
      "2026-12-21 07:13:00 WKUP0700.zvd 555-0105 -- \"Bob\"\n"
      "2026-12-21 07:14:00 WKUP0700.zvd 555-0106 -- acknowledged -- \"\"\n"
      // Another order of the same number, an hour later.
      "2026-12-21 08:00:07 WKUP0800.zvd 555-0100 -- answered (4 s)\n"
      // Not a call of an order: no message of the call run.
      "2026-12-21 07:15:00 WKUP07000.zvd 555-0107 -- answered\n"
      "2026-12-21 07:15:00 WKUP0700.wav 555-0107 -- answered\n"
      "2026-12-21 07:15:00 test.zvd 555-0107 -- answered\n"
      // Far-end text with a terminal's control sequence, written raw.
      "2026-12-21 07:16:00 WKUP0716.zvd 555-0108 -- failed (\x1b]0;owned\x07\x1b[8m486 Busy)\n"
      "2026-12-21 07:18:00 WKUP0700.zvd 5550111 -- by phone: 0700 set for 5550111\n"
      // Orders not asked about.
      "2026-12-21 07:17:00 WKUP0717.zvd 555-0109 -- answered (2 s)\n"
      "2026-12-21 07:18:00 WKUP0700.zvd 555-0110 -- answered (3 s) -- \"Jos\xc3\xa9 M\xc3\xbcller -- "
      "\\x22Q\\x22\"\n"
      "2026-12-21 07:19:00 WKUP0700.zvd 5 \\x2d- 6 -- answered\n");
  EXPECT_EQ(calls.Size(), 11u);  // 555-0101 and 555 0101 are one
  for (const Case& c : cases) EXPECT_EQ(LastCallOf(calls, c.phone, c.time), c.shown) << c.phone << " " << c.time;
}

TEST(CallHistoryTest, ALaterLogOverridesAnEarlierOne) {
  const std::vector<Order> orders = {OrderOf("555", "0700"), OrderOf("555", "0800"), OrderOf("555", "0700")};
  CallHistory calls(orders);
  calls.Read(
      "2026-12-20 07:00:31 WKUP0700.zvd 555 -- not answered after 2 attempts\n"
      "2026-12-20 08:00:31 WKUP0800.zvd 555\n");
  calls.Read("2026-12-21 07:00:29 WKUP0700.zvd 555 -- failed (486 Busy)");  // no line end at the end
  EXPECT_EQ(LastCallOf(calls, "555", "0700"), "2026-12-21 07:00:29 failed (486 Busy)");
  EXPECT_EQ(LastCallOf(calls, "555", "0800"), "2026-12-20 08:00:31 logged");
  calls.Read("2026-12-22 07:00:29 WKUP0700.zvd 555 -- failed (a longer reason than any before it)\n");
  EXPECT_EQ(LastCallOf(calls, "555", "0700"), "2026-12-22 07:00:29 failed (a longer reason than any before it)");
  EXPECT_EQ(calls.Size(), 2u);
}

TEST_F(OrdersTest, TheLogIsReadAsItComesWhateverItsLength) {
  std::vector<Order> orders = {OrderOf("555-0100", "0700"), OrderOf("555-0101", "0701")};
  std::string log;
  for (int i = 0; log.size() < 300000; ++i) {
    log += "2026-12-21 07:00:00 WKUP0700.zvd 555-" + std::to_string(1000 + i % 9000) + " -- answered\n";
    if (i % 997 == 0)
      log += "2026-12-21 07:00:" + std::to_string(10 + i % 50) + " WKUP0700.zvd 555-0100 -- attempt " +
             std::to_string(i) + "\n";
  }
  log += "2026-12-21 07:01:59 WKUP0701.zvd 555-0101 -- answered (9 s)";  // no line end
  WriteFileBytes("calls.log", log);
  CallHistory whole(orders), streamed(orders);
  whole.Read(log);
  streamed.ReadFile("calls.log");
  streamed.ReadFile("calls.log.1");  // none
  for (const Order& order : orders) {
    ASSERT_TRUE(streamed.Of(order.record));
    EXPECT_EQ(streamed.Of(order.record)->at, whole.Of(order.record)->at);
    EXPECT_EQ(streamed.Of(order.record)->outcome, whole.Of(order.record)->outcome);
  }
  EXPECT_EQ(streamed.Of(orders[1].record)->outcome, "answered (9 s)");
  std::filesystem::create_symlink("calls.log", "calls.log.1");
  EXPECT_THROW(streamed.ReadFile("calls.log.1"), Failure) << "a link is refused, as every small file's";
}

TEST(CallHistoryTest, RawControlBytesOfTheLogReachNoTerminal) {
  const std::vector<Order> orders = {OrderOf("555", "0700")};
  CallHistory calls(orders);
  calls.Read(
      "2026-12-21 07:00:01 WKUP0700.zvd 555 -- busy (486 \x1b[8m\xc2\x9b"
      "2J) \\x07\n");
  EXPECT_EQ(calls.Of(orders[0].record)->outcome, "busy (486 \\x1b[8m\\xc2\\x9b2J) \\x07");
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
  CallHistory calls(orders);
  calls.Read(
      "2026-12-21 07:00:01 WKUP0700.zvd 555-0100 -- answered (8 s)\n"
      "2026-12-21 07:30:01 WKUP0730.zvd 555-0100 -- failed (486 Busy)\n");
  EXPECT_EQ(ShowOrders(orders, calls, Format::Table),
            "No.  Time  Name        Phone     Address        City  St  Zip    Last call\n"
            "  2  0700  Al          555-0100                                  2026-12-21 07:00:01 answered (8 s)\n"
            "  1  0730  Zoë Müller  555 0101  Hauptstraße 1  Köln  NW  50667  -\n");
  EXPECT_EQ(ShowOrders(orders, calls, Format::Csv),
            "Record,Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language,LastCallAt,LastCall\r\n"
            "2,Al,555-0100,0700,,,,,,,,2026-12-21 07:00:01,answered (8 s)\r\n"
            "1,Zoë Müller,555 0101,0730,Hauptstraße 1,Köln,NW,50667,,,,,\r\n");
  EXPECT_EQ(
      ShowOrders(orders, calls, Format::Json),
      "[\n"
      "  {\"record\": 2, \"name\": \"Al\", \"phone\": \"555-0100\", \"wake_time\": \"0700\", \"address\": \"\", "
      "\"city\": \"\", \"state\": \"\", \"zip\": \"\", \"days\": \"daily\", \"from\": null, \"until\": null, "
      "\"language\": null, \"last_call\": {\"at\": \"2026-12-21 07:00:01\", "
      "\"outcome\": \"answered (8 s)\"}},\n"
      "  {\"record\": 1, \"name\": \"Zoë Müller\", \"phone\": \"555 0101\", \"wake_time\": \"0730\", "
      "\"address\": \"Hauptstraße 1\", \"city\": \"Köln\", \"state\": \"NW\", \"zip\": \"50667\", "
      "\"days\": \"daily\", \"from\": null, \"until\": null, \"language\": null, \"last_call\": null}\n"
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
       "07:00  100 calls, the last placed about 07:08:29 -- warning: 32 would come past late_minutes (5) and be "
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

TEST_F(OrdersCommandTest, RefusesADirectoryThatIsNotADataDirectory) {
  std::filesystem::create_directory(dir.Path() / "home");
  dir.Write("home/a.csv", "Name,Phone,WakeTime,Address,City,State,Zip\nA,555,0700,,,,\n");
  const std::string home = dir / "home";
  const std::vector<std::vector<std::string>> commands = {{"list"},  {"list", "--json"}, {"due", "0000", "2359"},
                                                          {"check"}, {"export"},         {"import", "a.csv"}};
  for (const std::vector<std::string>& command : commands) {
    robust::RunSpec run;
    run.argv = {WKUP_ORDERS_PATH, home};
    run.argv.insert(run.argv.end(), command.begin(), command.end());
    run.cwd = home;
    robust::RunOutcome outcome = robust::RunProcess(run);
    EXPECT_EQ(outcome.exitCode, 1) << command[0];
    EXPECT_EQ(outcome.out, "") << command[0];
    EXPECT_EQ(outcome.err, "wkup-orders: " + home +
                               " is not a wkup data directory: it holds neither config.dat nor wkupinfo.dat "
                               "(wkup-init makes one)\n")
        << command[0];
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "home" / "wkupinfo.dat")) << "nothing made there";
  EXPECT_EQ(Orders({"list"}).exitCode, 1) << "an empty directory";

  dir.Config(robust::kFakeVoiceDir);  // a data directory as wkup-init leaves it: no orders yet
  robust::RunOutcome fresh = Orders({"list"});
  EXPECT_EQ(fresh.exitCode, 0) << robust::Describe(fresh);
  EXPECT_EQ(fresh.out, "No.  Time  Name  Phone  Address  City  St  Zip  Last call\n");
}

TEST_F(OrdersCommandTest, ListsTheLastCallsAcrossOneRotationOfTheLog) {
  dir.Write("wkupinfo.dat", MakeRecord("A", "555-0100", "0700") + MakeRecord("B", "555-0101", "0800") +
                                MakeRecord("C", "555-0100", "0900"));
  dir.Write("calls.log.1",
            "2026-12-20 07:00:31 WKUP0700.zvd 555-0100 -- answered (8 s)\n"
            "2026-12-20 08:00:31 WKUP0800.zvd 555-0101 -- answered (5 s)\n");
  dir.Write("calls.log", "2026-12-21 07:00:29 WKUP0700.zvd 555-0100 -- failed (486 Busy)\n");
  robust::RunOutcome list = Orders({"list"});
  EXPECT_EQ(list.exitCode, 0) << robust::Describe(list);
  EXPECT_EQ(list.out,
            "No.  Time  Name  Phone     Address  City  St  Zip  Last call\n"
            "  1  0700  A     555-0100                          2026-12-21 07:00:29 failed (486 Busy)\n"
            "  2  0800  B     555-0101                          2026-12-20 08:00:31 answered (5 s)\n"
            "  3  0900  C     555-0100                          -\n");
  std::filesystem::remove(dir.Path() / "calls.log");  // just rotated: no new log yet
  EXPECT_NE(Orders({"list"}).out.find("2026-12-20 07:00:31 answered (8 s)"), std::string::npos);
}

TEST_F(OrdersCommandTest, AnIncompleteRecordIsShownOnEveryView) {
  dir.Write("wkupinfo.dat",
            MakeRecord("A", "555-0100", "0700") + MakeRecord("B", "555-0101", "0800").substr(0, 50));
  const std::string reason =
      "record 2: incomplete, only 50 of its 105 bytes are in wkupinfo.dat (a write cut short); the next order "
      "added is written over it";
  robust::RunOutcome list = Orders({"list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("  2  0800  B     555-0101"), std::string::npos) << list.out;
  EXPECT_EQ(list.err, "wkup-orders: " + reason + "\n");
  // The call run never reads it after A (live, at another time): due does not list it.
  robust::RunOutcome due = Orders({"due", "0800", "0800", "--csv"});
  EXPECT_EQ(due.out, "Record,Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language,LastCallAt,LastCall\r\n");
  EXPECT_EQ(due.err, "");
  robust::RunOutcome check = Orders({"check"});
  EXPECT_EQ(check.exitCode, 2);
  EXPECT_EQ(check.out, reason + "\n");
  robust::RunOutcome exported = Orders({"export"});
  EXPECT_EQ(exported.out,
            "Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language\r\nA,555-0100,0700,,,,,,,\r\n");
  EXPECT_EQ(exported.err, "wkup-orders: " + reason + "; it is not exported\n");
}

TEST_F(OrdersCommandTest, TheDeskBooksChangesCancelsAndChecksOutByTheTelephoneAsTyped) {
  dir.Config(robust::kFakeVoiceDir);
  struct Step {
    std::vector<std::string> command;
    std::string out;
  } steps[] = {
      {{"add", "101", "0700", "--name", "Zoë Müller", "--on", "2030-06-03", "--language", "pt-BR"},
       "added record 1: Zoë Müller, 101 at 0700, once 2030-06-03, language pt-br\n"},
      {{"add", "555-0102", "06:30", "--from", "2030-06-03", "--until", "2030-06-07"},
       "added record 2: 555-0102 at 0630, 2030-06-03..2030-06-07\n"},
      {{"add", "101", "0900"}, "added record 3: 101 at 0900, daily\n"},
      {{"change", "5550102", "--time", "0645", "--language", "de"},
       "changed record 2: 555-0102 at 0645, 2030-06-03..2030-06-07, language de\n"},
      {{"change", "101", "--at", "0700", "--daily", "--no-language"},
       "changed record 1: Zoë Müller, 101 at 0700, daily\n"},
      {{"change", "101", "--at", "0900", "--on", "2030-06-04", "--name", "Al"},
       "changed record 3: Al, 101 at 0900, once 2030-06-04\n"},
  };
  for (const Step& step : steps) {
    robust::RunOutcome run = Orders(step.command);
    EXPECT_EQ(run.exitCode, 0) << step.command[0] << ": " << robust::Describe(run);
    EXPECT_EQ(run.out, step.out);
  }
  EXPECT_EQ(Orders({"list"}).out,
            "No.  Time  Days                    Name        Phone     Lang  Address  City  St  Zip  Last call\n"
            "  2  0645  2030-06-03..2030-06-07              555-0102  de                            -\n"
            "  1  0700  daily                   Zoë Müller  101                                     -\n"
            "  3  0900  once 2030-06-04         Al          101                                     -\n");
  EXPECT_NE(Orders({"list", "--json"}).out.find("\"days\": \"stay\", \"from\": \"2030-06-03\", \"until\": "
                                                "\"2030-06-07\", \"language\": \"de\""),
            std::string::npos);
  // due: the night of a day; an order dated for another is not due.
  robust::RunOutcome fourth = Orders({"due", "0600", "1000", "--on", "2030-06-04"});
  EXPECT_NE(fourth.out.find("  3  0900"), std::string::npos) << fourth.out;
  robust::RunOutcome fifth = Orders({"due", "0600", "1000", "--on", "2030-06-05"});
  EXPECT_EQ(fifth.out.find("  3  0900"), std::string::npos) << fifth.out;
  EXPECT_NE(fifth.out.find("  2  0645"), std::string::npos) << fifth.out;
  EXPECT_EQ(Orders({"due", "0600", "1000", "--on", "2030-06-08"}).out.find("0645"), std::string::npos);

  robust::RunOutcome two = Orders({"cancel", "101"});
  EXPECT_EQ(two.exitCode, 1);
  EXPECT_EQ(two.err,
            "wkup-orders: 101 has 2 live orders; choose one with --at HHMM (checkout cancels them all):\n"
            "  record 1: Zoë Müller, 101 at 0700, daily\n  record 3: Al, 101 at 0900, once 2030-06-04\n");
  EXPECT_EQ(Orders({"cancel", "101", "--on", "2030-06-04", "--at", "0900"}).out,
            "cancelled record 3: Al, 101 at 0900, once 2030-06-04\n");
  EXPECT_EQ(Orders({"checkout", "(555) 0102"}).out,
            "checked out (555) 0102: 1 order cancelled\n  record 2: 555-0102 at 0645, 2030-06-03..2030-06-07, "
            "language de\n");
  EXPECT_EQ(Orders({"checkout", "555 0102"}).out, "checked out 555 0102: 0 orders cancelled\n");
  const std::string bytes = dir.Read("wkupinfo.dat");
  EXPECT_EQ(bytes.substr(kRecordSize, 44), MakeRecord("deleted", "deleted", "").substr(0, 44))
      << "marked as the delete form marks it";
  EXPECT_EQ(Orders({"check"}).exitCode, 0) << robust::Describe(Orders({"check"}));
}

// Each bad input is refused with its reason, and nothing is applied.
TEST_F(OrdersCommandTest, TheDeskRefusesBadInputWithItsReasonAndChangesNothing) {
  dir.Config(robust::kFakeVoiceDir);
  ASSERT_EQ(Orders({"add", "101", "0700", "--name", "Ann", "--on", "2030-06-03"}).exitCode, 0);
  ASSERT_EQ(Orders({"add", "101", "0800", "--name", "Ann"}).exitCode, 0);
  const std::string records = dir.Read("wkupinfo.dat"), plans = dir.Read("wkupinfo.plan");
  struct Case {
    std::vector<std::string> command;
    std::string reason;
  } cases[] = {
      {{"add", "102", "0700", "--on", "2030-02-30"},
       "--on: \"2030-02-30\" is not a day of the calendar from 2000 to 2099 (YYYY-MM-DD, today or tomorrow)"},
      {{"add", "102", "0700", "--on", "03.06.2030"},
       "--on: \"03.06.2030\" is not a day of the calendar from 2000 to 2099 (YYYY-MM-DD, today or tomorrow)"},
      {{"add", "102", "0700", "--from", "2030-06-05", "--until", "2030-06-01"},
       "the stay ends on 2030-06-01, before it begins on 2030-06-05"},
      {{"add", "102", "0700", "--from", "2030-06-05"}, "--from and --until go together"},
      {{"add", "102", "0700", "--on", "2030-06-05", "--from", "2030-06-05", "--until", "2030-06-06"},
       "--on, --from with --until, and --daily go one at a time"},
      {{"add", "102", "0700", "--on", "2020-06-05"}, "its call at 07:00 on 2020-06-05 has passed"},
      {{"add", "102", "0700", "--language", "english"},
       "\"english\" is not a language code (two or three letters, then -subtags: en, de, pt-BR)"},
      {{"add", "102", "0700", "--language", "de DE"},
       "\"de DE\" is not a language code (two or three letters, then -subtags: en, de, pt-BR)"},
      {{"add", "123456789012345", "0700"}, "the telephone is 15 characters long, at most 14"},
      {{"add", "102", "0700", "--name", std::string(31, 'x')}, "the name is 31 characters long, at most 30"},
      {{"add", "102", "0700", "--name", "Ann\x01"}, "the name holds a control character"},
      {{"add", "102", "0700", "--name", "Ann \xE2\x82\xAC"},
       "the name holds a character that code page 437 lacks, or is not UTF-8"},
      {{"add", "102", "0760"}, "\"0760\" is not a time of day from 0000 to 2359 (HHMM or HH:MM)"},
      {{"add", "(-)", "0700"}, "the telephone \"(-)\" dials nothing"},
      {{"add", "102", "0700", "--colour", "red"}, "unknown option --colour"},
      {{"add", "102", "0700", "--on"}, "--on wants a value"},
      {{"add", "101", "0700", "--name", "Ann", "--on", "2030-06-03"},
       "the same order is there already: record 1: Ann, 101 at 0700, once 2030-06-03"},
      {{"change", "999", "--time", "0800"}, "no live order for 999"},
      {{"change", "101", "--at", "0700"},
       "nothing to change: give --time, --name, --on, --from with --until, --daily, --language or --no-language"},
      {{"change", "101", "--at", "0900", "--time", "1000"}, "no live order for 101 at 0900"},
      {{"change", "101", "--at", "0700", "--until", "2030-06-01"}, "--from and --until go together"},
      {{"change", "101", "--at", "0800", "--on", "2030-13-01"},
       "--on: \"2030-13-01\" is not a day of the calendar from 2000 to 2099 (YYYY-MM-DD, today or tomorrow)"},
      {{"cancel", "101", "--at", "0700", "--on", "2030-06-04"}, "no live order for 101 at 0700 on 2030-06-04"},
      {{"checkout"}, "usage: wkup-orders DIR checkout ROOM"},
  };
  for (const Case& c : cases) {
    robust::RunOutcome run = Orders(c.command);
    EXPECT_EQ(run.exitCode, 1) << c.reason;
    EXPECT_EQ(run.out, "") << c.reason;
    EXPECT_EQ(run.err, "wkup-orders: " + c.reason + "\n");
    EXPECT_EQ(dir.Read("wkupinfo.dat"), records) << c.reason;
    EXPECT_EQ(dir.Read("wkupinfo.plan"), plans) << c.reason;
  }
}

// The days travel in the added columns; each bad cell is named, and with
// one nothing is imported. A CSV of the seven fields only imports as before.
TEST_F(OrdersCommandTest, ImportAndExportCarryTheDaysInAddedColumns) {
  dir.Config(robust::kFakeVoiceDir);
  const std::string header = "Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language\n";
  dir.Write("good.csv", header +
                            "Ann,101,0700,,,,,2030-06-03,2030-06-03,de\n"
                            "Bob,102,0630,,,,,2030-06-03,2030-06-09,\n"
                            "Ann,101,0700,,,,,2030-06-04,2030-06-04,de\n"  // the same guest, the next morning
                            "Cid,103,0800,,,,,,,fr\n"
                            "Dee,104,0900,,,,,,,\n");
  robust::RunOutcome imported = Orders({"import", dir / "good.csv"});
  EXPECT_EQ(imported.out, "imported 5 orders\n") << robust::Describe(imported);
  EXPECT_EQ(Orders({"export"}).out,
            "Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language\r\n"
            "Ann,101,0700,,,,,2030-06-03,2030-06-03,de\r\n"
            "Bob,102,0630,,,,,2030-06-03,2030-06-09,\r\n"
            "Ann,101,0700,,,,,2030-06-04,2030-06-04,de\r\n"
            "Cid,103,0800,,,,,,,fr\r\n"
            "Dee,104,0900,,,,,,,\r\n");
  const std::string records = dir.Read("wkupinfo.dat"), plans = dir.Read("wkupinfo.plan");
  struct Case {
    std::string row;
    std::string reason;
  } cases[] = {
      {"Eve,105,0700,,,,,2030-02-30,2030-03-01,", "From: \"2030-02-30\" is not a day of the calendar from 2000 to "
                                                 "2099 (YYYY-MM-DD, today or tomorrow)"},
      {"Eve,105,0700,,,,,2030-06-05,2030-06-01,", "the stay ends on 2030-06-01, before it begins on 2030-06-05"},
      {"Eve,105,0700,,,,,2030-06-05,,",
       "From and Until are given together (the same day for one call), or neither for a daily order"},
      {"Eve,105,0700,,,,,,,klingon!", "\"klingon!\" is not a language code (two or three letters, then "
                                     "-subtags: en, de, pt-BR)"},
      {"Eve,105,0700,,,,,2020-06-05,2020-06-05,", "its call at 07:00 on 2020-06-05 has passed"},
      {"Eve,105,0700,,,,", "10 fields expected, found 7"},
      {"Ann,101,0700,,,,,2030-06-03,2030-06-03,de", "the same order as record 1"},
  };
  for (const Case& c : cases) {
    dir.Write("bad.csv", header + "Fay,106,0700,,,,,,,\n" + c.row + "\n");
    robust::RunOutcome run = Orders({"import", dir / "bad.csv"});
    EXPECT_EQ(run.exitCode, 1) << c.row;
    EXPECT_EQ(run.err, "wkup-orders: " + (dir / "bad.csv") + ":3: " + c.reason + "\nwkup-orders: nothing imported\n")
        << c.row;
    EXPECT_EQ(dir.Read("wkupinfo.dat"), records);
    EXPECT_EQ(dir.Read("wkupinfo.plan"), plans);
  }
  dir.Write("plain.csv", "Name,Phone,WakeTime,Address,City,State,Zip\nGus,107,0700,,,,\n");
  EXPECT_EQ(Orders({"import", dir / "plain.csv"}).out, "imported 1 order\n");
}

// check and status see a damaged store, and one written for another record
// file; check --forget-unmatched drops what names no order.
TEST_F(OrdersCommandTest, CheckAndStatusReportTheSideStore) {
  dir.Config(robust::kFakeVoiceDir);
  ASSERT_EQ(Orders({"add", "101", "0700", "--name", "Ann", "--on", "2030-06-03"}).exitCode, 0);
  ASSERT_EQ(Orders({"add", "102", "0800", "--name", "Bob", "--from", "2030-06-03", "--until", "2030-06-04"}).exitCode,
            0);
  EXPECT_EQ(Orders({"check"}).exitCode, 0);
  const std::string plans = dir.Read("wkupinfo.plan");
  // Ann's time changed by a program that keeps no store.
  std::string records = dir.Read("wkupinfo.dat");
  records.replace(44, 4, "0715");
  dir.Write("wkupinfo.dat", records);
  robust::RunOutcome moved = Orders({"check"});
  EXPECT_EQ(moved.exitCode, 2);
  EXPECT_NE(moved.out.find("wkupinfo.plan was written for another wkupinfo.dat ("), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("wkupinfo.plan: the days of the order \"Ann\" 101 at 0700 (once 2030-06-03) name no "
                           "order of wkupinfo.dat and are not used (check --forget-unmatched drops them)"),
            std::string::npos)
      << moved.out;
  EXPECT_NE(Orders({"list"}).out.find("  2  0800  2030-06-03..2030-06-04  Bob"), std::string::npos)
      << "Bob's days are his still";
  robust::RunOutcome warned = Orders({"status"});
  EXPECT_NE(warned.out.find("wkupinfo.plan was written for another wkupinfo.dat (wkup-orders check); 1 entry of "
                            "wkupinfo.plan names no order (wkup-orders check)"),
            std::string::npos)
      << warned.out;
  robust::RunOutcome forgot = Orders({"check", "--forget-unmatched"});
  EXPECT_EQ(forgot.out.substr(0, 55), "wkupinfo.plan: 1 entry that named no order dropped\n");
  EXPECT_EQ(forgot.exitCode, 0) << forgot.out;
  // Damaged: every order daily, critical.
  std::string damaged = plans;
  damaged[damaged.size() / 2] ^= 1;
  dir.Write("wkupinfo.plan", damaged);
  robust::RunOutcome check = Orders({"check"});
  EXPECT_EQ(check.exitCode, 2);
  EXPECT_NE(check.out.find("wkupinfo.plan is damaged (its bytes are not the ones written (the hash differs)): no "
                           "order's days or language are used, every order rings daily; move it away"),
            std::string::npos)
      << check.out;
  robust::RunOutcome status = Orders({"status"});
  EXPECT_EQ(status.exitCode, 2) << status.out;
  EXPECT_NE(status.out.find("\ndays: wkupinfo.plan is damaged (its bytes"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("wkupinfo.plan is damaged: every order rings daily"), std::string::npos) << status.out;
  EXPECT_EQ(Orders({"add", "103", "0700", "--on", "2030-06-03"}).exitCode, 1) << "no plan beside a damaged store";
  EXPECT_EQ(Orders({"add", "103", "0700"}).exitCode, 0) << "a daily order still";
  EXPECT_EQ(dir.Read("wkupinfo.plan"), damaged);
}

// An export holds the guests' names and numbers: -o makes a file for its
// owner only whatever the umask, replaces one whole keeping its mode, and
// never writes through a link.
TEST_F(OrdersCommandTest, AnExportIntoAFileIsTheOwnersAndWrittenWhole) {
  dir.Write("wkupinfo.dat", MakeRecord("A", "555-0100", "0700") + MakeRecord("B", "555-0101", "0800"));
  const std::string expected = Orders({"export"}).out;
  ASSERT_NE(expected.find("B,555-0101,0800"), std::string::npos) << expected;
  const mode_t before = umask(022);
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> plant;  // what is at the name before
    int exitCode;
    mode_t mode;  // of the file after
  };
  const std::filesystem::path victim = dir / "private.txt";
  const Case cases[] = {
      {"new.csv", [](const std::filesystem::path&) {}, 0, 0600},
      {"old.csv",
       [&](const std::filesystem::path& path) {
         dir.Write(path.filename().string(), "an older export, longer than the new one " + std::string(500, 'x'));
         chmod(path.c_str(), 0640);
       },
       0, 0640},
      {"link.csv",
       [&](const std::filesystem::path& path) {
         dir.Write("private.txt", "kept");
         std::filesystem::create_symlink(victim, path);
       },
       1, 0},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir / c.name;
    c.plant(path);
    robust::RunOutcome outcome = Orders({"export", "-o", path.string()});
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name << ": " << robust::Describe(outcome);
    EXPECT_EQ(outcome.out, "") << c.name;
    if (c.exitCode != 0) {
      EXPECT_NE(outcome.err.find("symbolic link"), std::string::npos) << outcome.err;
      EXPECT_EQ(dir.Read("private.txt"), "kept");
      continue;
    }
    EXPECT_EQ(dir.Read(c.name), expected) << c.name;
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
  }
  umask(before);
  EXPECT_EQ(Orders({"export", "-o"}).exitCode, 1);
  EXPECT_EQ(Orders({"export", "--to", "x.csv"}).exitCode, 1);
}

TEST_F(OrdersCommandTest, AnImportCutShortByTheFileSizeLimitIsUndone) {
  const std::string before =
      MakeRecord("A", "555-0100", "0700") + MakeRecord("Torn", "555-0102", "0730").substr(0, 79);
  dir.Write("wkupinfo.dat", before);
  std::string csv = "Name,Phone,WakeTime,Address,City,State,Zip\n";
  for (int i = 0; i < 2000; ++i) csv += "G" + std::to_string(i) + ",555" + std::to_string(i) + ",0800,,,,\n";
  dir.Write("big.csv", csv);
  for (long long limit : {200LL, 105LL * 700, 105LL * 1500}) {
    robust::RunSpec run;
    run.argv = {WKUP_ORDERS_PATH, dir.Path().string(), "import", dir / "big.csv"};
    run.fileSizeLimit = limit;
    robust::RunOutcome outcome = robust::RunProcess(run);
    EXPECT_EQ(outcome.exitCode, 1) << limit << ": " << robust::Describe(outcome);
    EXPECT_EQ(outcome.err, "wkup-orders: cannot write wkupinfo.dat: File too large\n") << limit;
    EXPECT_EQ(dir.Read("wkupinfo.dat"), before) << limit << ": the file as it was, its torn tail too";
  }
  robust::RunOutcome whole = Orders({"import", dir / "big.csv"});
  EXPECT_EQ(whole.out, "imported 2000 orders\n") << robust::Describe(whole);
  EXPECT_EQ(dir.Read("wkupinfo.dat").size(), 2001 * 105u);
}

}  // namespace
}  // namespace wkup::desk
