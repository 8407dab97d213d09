#include "calls/call_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/failure.h"
#include "records/globals.h"
#include "records/live_orders.h"
#include "records/record.h"
#include "records/record_file.h"
#include "tests/support/headless_backend.h"
#include "tests/support/test_env.h"
#include "tests/tools/fake_zfax_log.h"

extern char** environ;

namespace wkup {
namespace {

namespace fs = std::filesystem;
using testing::FakeVoiceLog;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
using Args = std::vector<std::string>;

const std::string kFakeVoiceDir = FakeVoiceLog::voiceDir;

std::string Order(const std::string& phone, const std::string& time, const std::string& name = "Guest") {
  return MakeRecord(name, phone, time);
}

Args CallArgs(const std::string& message, const std::string& phone) { return {"6", message, phone}; }

class CallRunTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    log = std::make_unique<FakeVoiceLog>(dir.string() + ".calls");
    G.ProgramDir = kFakeVoiceDir;
  }
  void TearDown() override {
    for (const char* name : {"FAKE_ZFAX_EXIT", "FAKE_ZFAX_SIGNAL", "FAKE_ZFAX_ONLY", "FAKE_ZFAX_SLEEP_MS",
                             "FAKE_ZFAX_DELETE", "FAKE_ZFAX_HANG", "FAKE_ZFAX_IGNORE_TERM"})
      unsetenv(name);
    log.reset();
    DataDirTest::TearDown();
  }

  // Runs the call run for the command tail's first 12 characters; returns
  // the exit status it ends with.
  int CallRun(const std::string& key, const std::string& records) {
    WriteFileBytes(kRecordFileName, records);
    return CallRun(key);
  }
  int CallRun(const std::string& key) {
    G.CallKey = key;
    FillScreen();
    try {
      FindDueRecord();
    } catch (const ProgramExit& exit) {
      return exit.code;
    }
  }

  // A screen that a ClearScreen would visibly change.
  void FillScreen() {
    SetColors(14, 1);
    for (int row = 1; row <= 24; ++row) {
      MoveCursor(row, 1);
      PutText(std::string(80, '#'), false);
    }
    MoveCursor(5, 5);
    SetCursorShape(1);
  }
  bool ScreenCleared() { return console.CharAt(12, 40) == ' ' && console.AttrAt(12, 40) == 0x07; }
  bool CursorHiddenAtTopLeft() {
    return !console.Cursor().visible && console.Cursor().row == 1 && console.Cursor().column == 1;
  }

  std::vector<Args> Calls() {
    std::vector<Args> calls;
    for (const auto& call : log->Calls()) calls.push_back(call.arguments);
    return calls;
  }

  std::unique_ptr<FakeVoiceLog> log;
};

TEST_F(CallRunTest, NoDueOrderClearsTheScreenAndCallsNobody) {
  EXPECT_EQ(CallRun("WKUP0700 CAL", Order("555-1", "0800") + Order("555-2", "0701")), kExitOk);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(ScreenCleared());
  EXPECT_EQ(console.Attribute(), 0x07);
}

TEST_F(CallRunTest, AMissingRecordFileIsCreatedEmpty) {
  EXPECT_EQ(CallRun("WKUP0700 CAL"), kExitOk);
  EXPECT_EQ(ReadFileBytes(kRecordFileName), "");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(ScreenCleared());
}

TEST_F(CallRunTest, CallsEveryDueLiveOrderOneAfterAnother) {
  setenv("FAKE_ZFAX_SLEEP_MS", "30", 1);
  EXPECT_EQ(CallRun("WKUP0700 CAL",
                    Order("555-0100", "0700") + Order("555-0200", "0800") + Order("  555-0300 ", "0700")),
            kExitOk);
  auto calls = log->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments, CallArgs("WKUP0700.zvd", "555-0100"));
  EXPECT_EQ(calls[1].arguments, CallArgs("WKUP0700.zvd", "555-0300"));
  EXPECT_GE(calls[1].start, calls[0].end);
  EXPECT_TRUE(CursorHiddenAtTopLeft());
  EXPECT_FALSE(ScreenCleared());
}

TEST_F(CallRunTest, WhichOrdersAreCalled) {
  struct Case {
    const char* what;
    std::string key;
    std::string records;
    std::vector<Args> calls;
    bool nothingDue = false;  // the run then clears the screen
  };
  const std::vector<Case> cases = {
      {"only deleted orders are due", "WKUP0700 CAL", Order("deleted", "0700", "deleted"), {}},
      {"a blank before deleted still marks it", "WKUP0700 CAL", Order(" deleted", "0700"), {}},
      {"deleted in capitals is live",
       "WKUP0700 CAL",
       Order("DELETED", "0700"),
       {CallArgs("WKUP0700.zvd", "DELETED")}},
      {"a key without WKUP finds nothing", "XKUP0700 CAL", Order("555-1", "0700"), {}, true},
      {"a time with a trailing blank", "WKUP700 CALL", Order("555-1", "700"), {CallArgs("WKUP700 .zvd", "555-1")}},
      {"small letters start the calls but get none", "WKUP07A0 CAL", Order("555-1", "07a0"), {}},
      {"a phone of blanks gives an empty number",
       "WKUP0700 CAL",
       Order("", "0700"),
       {CallArgs("WKUP0700.zvd", "")}},
      {"inner blanks are kept",
       "WKUP0700 CAL",
       Order(" 555 01  00 ", "0700"),
       {CallArgs("WKUP0700.zvd", "555 01  00")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log->Clear();
    EXPECT_EQ(CallRun(c.key, c.records), kExitOk);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(CursorHiddenAtTopLeft(), !c.nothingDue);
    EXPECT_EQ(ScreenCleared(), c.nothingDue);
  }
}

TEST_F(CallRunTest, ReadsOneRecordMoreAfterACalledOrDeletedLastRecord) {
  // The incomplete record holds a whole Phone and WakeTime.
  const std::string incomplete = Order("555-9", "0700").substr(0, 60);
  struct Case {
    const char* what;
    std::string last;
    std::vector<Args> calls;
  };
  const std::vector<Case> cases = {
      {"called last record",
       Order("555-1", "0700"),
       {CallArgs("WKUP0700.zvd", "555-1"), CallArgs("WKUP0700.zvd", "555-9")}},
      {"deleted last record", Order("deleted", "0700", "deleted"), {CallArgs("WKUP0700.zvd", "555-9")}},
      {"live last record of another time", Order("555-1", "0800"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log->Clear();
    // A due first record starts the calls.
    const std::string first = Order("555-0", "0700");
    EXPECT_EQ(CallRun("WKUP0700 CAL", first + c.last + incomplete), kExitOk);
    std::vector<Args> expected = {CallArgs("WKUP0700.zvd", "555-0")};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(Calls(), expected);
  }
}

// Only orders that carry a date are passed over, on the days they are not
// for; the order of the calls and their arguments stay.
TEST_F(CallRunTest, AnOrderDatedForAnotherDayIsNotDue) {
  const CivilDate today = CallDay("0700", std::time(nullptr));
  auto order = [](const std::string& phone, const std::string& time) {
    WakeupRecord record{};
    std::memcpy(&record, Order(phone, time).data(), kRecordSize);
    return record;
  };
  AppendOrder(order("555-1", "0700"), OrderPlan::Once(AddDays(today, 1)));
  AppendOrder(order("555-2", "0700"), OrderPlan::Once(today));
  AppendOrder(order("555-3", "0700"), OrderPlan::Stay(AddDays(today, -1), today, "fr"));
  AppendOrder(order("555-4", "0700"), OrderPlan::Stay(AddDays(today, 1), AddDays(today, 3)));
  AppendOrder(order("555-5", "0700"));
  AppendOrder(order("555-6", "0700"), OrderPlan::Once(AddDays(today, -1)));
  AppendOrder(order("555-7", "0700"), OrderPlan::Once(today));
  // The last whole record is not due today: the incomplete one after it is
  // not read, as after a live order of another time.
  AppendOrder(order("555-8", "0700"), OrderPlan::Once(AddDays(today, 1)));
  std::string bytes = ReadFileBytes(kRecordFileName) + Order("555-9", "0700").substr(0, 60);
  WriteFileBytes(kRecordFileName, bytes);
  EXPECT_EQ(CallRun("WKUP0700 CAL"), kExitOk);
  EXPECT_EQ(Calls(), (std::vector<Args>{CallArgs("WKUP0700.zvd", "555-2"), CallArgs("WKUP0700.zvd", "555-3"),
                                        CallArgs("WKUP0700.zvd", "555-5"), CallArgs("WKUP0700.zvd", "555-7")}));
  // The call run itself writes nothing (the fake voice program ends no order).
  EXPECT_EQ(ReadFileBytes(kRecordFileName), bytes);
}

TEST_F(CallRunTest, TheLastOfTheMostRecordsIsCalledAndTheRunEnds) {
  std::string records;
  records.reserve(32767 * kRecordSize);
  for (int i = 1; i < 32767; ++i) records += Order("555-1", "0800");
  records += Order("555-2", "0700");
  EXPECT_EQ(CallRun("WKUP0700 CAL", records), kExitOk);
  EXPECT_EQ(Calls(), std::vector<Args>{CallArgs("WKUP0700.zvd", "555-2")});
}

TEST_F(CallRunTest, MoreOrdersThanTheCountersHoldAreRefused) {
  std::string records(32767 * kRecordSize, ' ');
  records += Order("555-1", "0700");
  WriteFileBytes(kRecordFileName, records);
  G.CallKey = "WKUP0700 CAL";
  try {
    FindDueRecord();
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "cannot use wkupinfo.dat: it holds more than 32767 orders, the most a record file may hold");
  } catch (const ProgramExit&) {
    ADD_FAILURE() << "the call run ended normally";
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CallRunTest, HostileNumbersReachTheVoiceProgramAsPlainArguments) {
  const std::vector<std::string> phones = {
      "1|touch p1",  "2;touch p2", "3>p3", "$(touch p4)", "`touch p5`", "'6' \"x\"",
      "7 && rm -rf", "8\\n$HOME",  "*",    "9 <wkupinfo", "& touch p6", "~/x ${IFS}",
  };
  std::string records;
  for (const std::string& phone : phones) {
    records += Order(phone, "0700");
    records += Order("deleted", "0700", "deleted");
  }
  EXPECT_EQ(CallRun("WKUP0700 CAL", records), kExitOk);
  std::vector<Args> expected;
  for (const std::string& phone : phones) expected.push_back(CallArgs("WKUP0700.zvd", phone));
  EXPECT_EQ(Calls(), expected);
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{kRecordFileName});
  EXPECT_EQ(ReadFileBytes(kRecordFileName), records);
}

TEST_F(CallRunTest, AFailedCallIsReportedAndTheRunGoesOn) {
  struct Case {
    const char* what;
    const char* variable;
    const char* value;
    std::string programDir;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"exit status", "FAKE_ZFAX_EXIT", "2", kFakeVoiceDir, "zfax exited with status 2"},
      {"signal", "FAKE_ZFAX_SIGNAL", "9", kFakeVoiceDir, "zfax was ended by signal 9 (Killed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log->Clear();
    setenv(c.variable, c.value, 1);
    setenv("FAKE_ZFAX_ONLY", "555-2", 1);
    G.FailedCalls = 0;
    ::testing::internal::CaptureStderr();
    int code = CallRun("WKUP0700 CAL", Order("555-1", "0700") + Order("555-2", "0700") + Order("555-3", "0700"));
    std::string errors = ::testing::internal::GetCapturedStderr();
    unsetenv(c.variable);
    EXPECT_EQ(code, kExitCallsFailed);
    EXPECT_EQ(errors, "wkup: call for record 2 failed: " + c.reason + " (number 555-2)\n");
    EXPECT_EQ(Calls().size(), 3u);
  }
}

// Another operator deletes the third order while the first call runs: the
// run reads the file afresh after every call and does not call it.
TEST_F(CallRunTest, AnOrderDeletedDuringACallIsNotCalled) {
  setenv("FAKE_ZFAX_DELETE", "3", 1);
  EXPECT_EQ(CallRun("WKUP0700 CAL", Order("555-1", "0700") + Order("555-2", "0700") + Order("555-3", "0700")),
            kExitOk);
  EXPECT_EQ(Calls(), (std::vector<Args>{CallArgs("WKUP0700.zvd", "555-1"), CallArgs("WKUP0700.zvd", "555-2")}));
}

// A voice program that never ends is ended after the bound (SIGTERM, then
// SIGKILL when it ignores that); its call is reported failed and the run
// goes on.
TEST_F(CallRunTest, AVoiceProgramThatNeverEndsIsEndedAndTheRunGoesOn) {
  G.CommandBound = std::chrono::milliseconds(300);
  for (bool ignoresTerm : {false, true}) {
    SCOPED_TRACE(ignoresTerm ? "SIGTERM ignored" : "SIGTERM obeyed");
    log->Clear();
    G.FailedCalls = 0;
    setenv("FAKE_ZFAX_HANG", "555-2", 1);
    if (ignoresTerm) setenv("FAKE_ZFAX_IGNORE_TERM", "1", 1);
    ::testing::internal::CaptureStderr();
    int code = CallRun("WKUP0700 CAL", Order("555-1", "0700") + Order("555-2", "0700") + Order("555-3", "0700"));
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kExitCallsFailed);
    EXPECT_EQ(errors,
              "wkup: call for record 2 failed: zfax did not end within 300 ms and was ended (number 555-2)\n");
    // The hanging call never wrote its line.
    EXPECT_EQ(Calls(), (std::vector<Args>{CallArgs("WKUP0700.zvd", "555-1"), CallArgs("WKUP0700.zvd", "555-3")}));
  }
}

TEST_F(CallRunTest, AVoiceProgramThatCannotStartFailsEveryCall) {
  fs::create_directory("voice");
  WriteFileBytes("voice/zfax", "#!/bin/sh\n");  // not executable
  struct Case {
    std::string programDir;
    std::string error;
  };
  for (const Case& c : {Case{"/nonexistent/", "No such file or directory"}, Case{"voice/", "Permission denied"}}) {
    SCOPED_TRACE(c.programDir);
    G.ProgramDir = c.programDir;
    G.FailedCalls = 0;
    ::testing::internal::CaptureStderr();
    int code = CallRun("WKUP0700 CAL", Order("555-1", "0700") + Order("555-3", "0700"));
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kExitCallsFailed);
    const std::string reason = "failed: cannot start " + c.programDir + "zfax: " + c.error;
    EXPECT_EQ(errors, "wkup: call for record 1 " + reason + " (number 555-1)\nwkup: call for record 2 " + reason +
                          " (number 555-3)\n");
  }
}

// The whole program, started as a scheduler starts it: no terminal.
class CallRunProcessTest : public CallRunTest {
 protected:
  // errorFile: where the error output goes (kept), or "" for a file of its own.
  int RunWkup(const std::vector<std::string>& arguments, std::string& errors, const std::string& errorFile = "") {
    InstallPlainImages();
    WriteFileBytes("config.dat", kFakeVoiceDir + "\r\n");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = dir.string() + ".out";
    const std::string err = errorFile.empty() ? dir.string() + ".err" : errorFile;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = {const_cast<char*>("wkup")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, WKUP_BINARY_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(child, &status, 0);
    errors = ReadFileBytes(err);
    EXPECT_EQ(ReadFileBytes(out), "");  // no escape sequence without a terminal
    fs::remove(out);
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(CallRunProcessTest, ASchedulerRunCallsTheDueOrdersAndExitsZero) {
  WriteFileBytes(kRecordFileName, Order("555-1", "0700") + Order("x;y", "0700") + Order("555-3", "0900"));
  std::string errors;
  EXPECT_EQ(RunWkup({"wkup0700", "call"}, errors), kExitOk);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Calls(), (std::vector<Args>{CallArgs("WKUP0700.zvd", "555-1"), CallArgs("WKUP0700.zvd", "x;y")}));
}

TEST_F(CallRunProcessTest, AFailedCallGivesANonZeroExit) {
  WriteFileBytes(kRecordFileName, Order("555-1", "0700") + Order("555-2", "0700"));
  setenv("FAKE_ZFAX_EXIT", "3", 1);
  setenv("FAKE_ZFAX_ONLY", "555-1", 1);
  std::string errors;
  EXPECT_EQ(RunWkup({"WKUP0700", "CALL"}, errors), kExitCallsFailed);
  EXPECT_EQ(errors, "wkup: call for record 1 failed: zfax exited with status 3 (number 555-1)\n");
  EXPECT_EQ(Calls().size(), 2u);
}

// Under systemd (the package's wkup-call.service) the guest who was not
// called is a warning in the journal, by number.
TEST_F(CallRunProcessTest, AFailedCallIsAWarningInTheJournal) {
  WriteFileBytes(kRecordFileName, Order("555-1", "0700"));
  setenv("FAKE_ZFAX_EXIT", "3", 1);
  const std::string err = dir.string() + ".journal";
  WriteFileBytes(err, "");
  struct stat st {};
  ASSERT_EQ(stat(err.c_str(), &st), 0);
  // The journal stream is the file the error output goes to.
  setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
  std::string errors;
  int status = RunWkup({"WKUP0700", "CALL"}, errors, err);
  unsetenv("JOURNAL_STREAM");
  EXPECT_EQ(status, kExitCallsFailed);
  EXPECT_EQ(errors, "<4>wkup: call for record 1 failed: zfax exited with status 3 (number 555-1)\n");
}

// Started with standard output and error closed, as `wkup WKUP0700 CALL
// >&- 2>&-` starts it: the failed-call lines must not land in the record
// file, which would otherwise take descriptor 2.
TEST_F(CallRunProcessTest, ClosedStandardStreamsKeepErrorLinesOutOfTheRecordFile) {
  InstallPlainImages();
  WriteFileBytes("config.dat", kFakeVoiceDir + "\r\n");
  const std::string records = Order("555-1", "0700") + Order("555-2", "0700");
  WriteFileBytes(kRecordFileName, records);
  setenv("FAKE_ZFAX_EXIT", "3", 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, 1);
  posix_spawn_file_actions_addclose(&actions, 2);
  std::vector<char*> argv = {const_cast<char*>("wkup"), const_cast<char*>("WKUP0700"), const_cast<char*>("CALL"),
                             nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, WKUP_BINARY_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitCallsFailed);
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_EQ(ReadFileBytes(kRecordFileName), records);
}

TEST(RunCommandTest, HandsTheTerminalOverWhileTheCommandRuns) {
  struct : HeadlessBackend {
    void HandOver() override { events += 'H'; }
    void TakeBack() override { events += 'T'; }
    std::string events;
  } backend;
  Console console(backend);
  SetCurrentConsole(&console);
  RunCommand("/bin/true", {});
  RunCommand("/nonexistent/zfax", {});  // one that cannot start as well
  SetCurrentConsole(nullptr);
  EXPECT_EQ(backend.events, "HTHT");
}

TEST(RunCommandTest, PassesTheArgumentsAndTellsFailures) {
  EXPECT_TRUE(RunCommand("/bin/true", {}).ok);
  CommandOutcome outcome = RunCommand("/bin/false", {"a b"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.reason, "false exited with status 1");
  outcome = RunCommand("/bin/sh", {"-c", "kill -HUP $$"});
  EXPECT_EQ(outcome.reason, "sh was ended by signal 1 (Hangup)");
}

}  // namespace
}  // namespace wkup
