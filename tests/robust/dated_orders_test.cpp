// Dated orders day after day, the real programs as processes under a clock
// set by libfaketime: the desk books a once order and a stay, the call run
// and zfax (its log backend) call them on their days only and end them
// after their last call, while a purge, an operator's edit and an import
// between the days keep every order's days; the schedule ends an order
// whose day passed without its call.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/robust/robust_env.h"

namespace wkup::robust {
namespace {

class DatedOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = FakeTimeLibrary();
    if (library.empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    dir.Install();
    const fs::path voice = dir.Path() / "voice";
    fs::create_directories(voice);
    fs::create_symlink(WKUP_ZFAX_PATH, voice / "zfax");
    dir.Write("voice/zfax.conf", "backend = log\n");
    dir.Config(voice.string() + "/");
  }

  // The program run in the data directory with the clock at "YYYY-MM-DD hh:mm:ss".
  RunOutcome At(const std::string& when, std::vector<std::string> argv) const {
    RunSpec run;
    run.argv = std::move(argv);
    run.cwd = dir.Path().string();
    return RunProcess(AtTime(run, library, when));
  }
  RunOutcome Orders(const std::string& when, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {WKUP_ORDERS_PATH, dir.Path().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return At(when, argv);
  }
  // The numbers the call run for hhmm on day called.
  std::set<std::string> CallRun(const std::string& day, const std::string& hhmm) {
    const std::size_t before = Log().size();
    RunOutcome run = At(day + " " + hhmm.substr(0, 2) + ":" + hhmm.substr(2) + ":05",
                        {kWkup, "WKUP" + hhmm, "CALL"});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    std::set<std::string> numbers;
    std::istringstream lines(Log().substr(before));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.substr(0, 10), day) << line;
      EXPECT_EQ(line.substr(20, 12), "WKUP" + hhmm + ".zvd") << line;
      numbers.insert(line.substr(33));
    }
    return numbers;
  }
  std::string Log() const { return fs::exists(dir / "calls.log") ? dir.Read("calls.log") : ""; }
  // The live orders' telephones and days as list --csv gives them.
  std::vector<std::string> Booked(const std::string& when) const {
    RunOutcome list = Orders(when, {"list", "--csv"});
    EXPECT_EQ(list.exitCode, 0) << Describe(list);
    std::vector<std::string> rows;
    std::istringstream lines(list.out);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Record,Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language,...
      std::vector<std::string> cells;
      std::istringstream row(line);
      for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
      rows.push_back(cells.at(2) + " " + cells.at(3) + " " + cells.at(8) + " " + cells.at(9) + " " + cells.at(10));
    }
    return rows;
  }

  DataDir dir;
  std::string library;
};

using Calls = std::set<std::string>;

TEST_F(DatedOrdersTest, OnceAndStayOrdersRingOnTheirDaysOnlyAndEndAfterTheirLastCall) {
  const std::string booking = "2030-06-02 12:00:00";
  for (const std::vector<std::string>& add :
       {std::vector<std::string>{"add", "101", "0700", "--name", "Ann", "--on", "2030-06-03"},
        std::vector<std::string>{"add", "555-0102", "0700", "--name", "Bob", "--from", "2030-06-03", "--until",
                                 "2030-06-05", "--language", "de"},
        std::vector<std::string>{"add", "103", "0700", "--name", "Cid"},
        std::vector<std::string>{"add", "105", "0900", "--name", "Eve", "--on", "2030-06-03"}}) {
    RunOutcome added = Orders(booking, add);
    ASSERT_EQ(added.exitCode, 0) << Describe(added);
  }
  EXPECT_EQ(CallRun("2030-06-02", "0700"), (Calls{"103"})) << "the day before: the daily order only";
  EXPECT_EQ(CallRun("2030-06-03", "0700"), (Calls{"101", "555-0102", "103"}));
  EXPECT_EQ(Booked("2030-06-03 08:00:00"),
            (std::vector<std::string>{"555-0102 0700 2030-06-03 2030-06-05 de", "103 0700   ",
                                      "105 0900 2030-06-03 2030-06-03 "}))
      << "the once order ended with its call";

  // Between the days: a purge, an operator's edit of Bob's time, an import.
  RunSpec purge;
  purge.argv = {kRecordsTool, "purge"};
  purge.cwd = dir.Path().string();
  ASSERT_EQ(RunProcess(purge).exitCode, 0);
  RunOutcome edit = RunProcess(Session(
      dir, {"--type", "C", "--type", "Bob", "--key", "13", "--type", "y", "--type", "0715", "--key", "13"}));
  ASSERT_EQ(edit.exitCode, 0) << Describe(edit);
  dir.Write("more.csv",
            "Name,Phone,WakeTime,Address,City,State,Zip,From,Until,Language\n"
            "Dee,104,0715,,,,,2030-06-04,2030-06-04,fr\n");
  RunOutcome imported = Orders("2030-06-03 20:00:00", {"import", dir / "more.csv"});
  ASSERT_EQ(imported.exitCode, 0) << Describe(imported);
  // The schedule after Eve's 09:00 passed uncalled: it ends her order.
  RunOutcome tick =
      At("2030-06-03 21:01:00", {WKUP_TICK_PATH, "--wkup", kWkup, "--now", "2030-06-03 21:01", dir.Path().string()});
  EXPECT_EQ(tick.exitCode, 0) << Describe(tick);
  EXPECT_NE(tick.out.find("1 dated order past its last day marked deleted"), std::string::npos) << Describe(tick);
  EXPECT_EQ(Booked("2030-06-03 22:00:00"),
            (std::vector<std::string>{"103 0700   ", "555-0102 0715 2030-06-03 2030-06-05 de",
                                      "104 0715 2030-06-04 2030-06-04 fr"}));

  EXPECT_EQ(CallRun("2030-06-04", "0700"), (Calls{"103"}));
  EXPECT_EQ(CallRun("2030-06-04", "0715"), (Calls{"555-0102", "104"}));
  EXPECT_EQ(CallRun("2030-06-05", "0715"), (Calls{"555-0102"})) << "the stay's last day";
  EXPECT_EQ(CallRun("2030-06-06", "0715"), Calls{});
  EXPECT_EQ(CallRun("2030-06-06", "0700"), (Calls{"103"}));
  EXPECT_EQ(Booked("2030-06-06 08:00:00"), (std::vector<std::string>{"103 0700   "}));
  RunOutcome check = Orders("2030-06-06 08:00:00", {"check"});
  EXPECT_EQ(check.exitCode, 0) << Describe(check);
  // calls.log keeps the history of the orders that ended.
  EXPECT_NE(Log().find("2030-06-03 07:00:05 WKUP0700.zvd 101"), std::string::npos) << Log();
}

}  // namespace
}  // namespace wkup::robust
