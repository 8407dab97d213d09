#include "schedule/tick.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/service_dir.h"
#include "records/tick_run.h"
#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::schedule {
namespace {

using robust::DataDir;
using robust::RunOutcome;
using robust::RunProcess;
using robust::RunSpec;

// 2026-12-21 07:00 UTC.
constexpr Minute k0700 = 1797836400 / 60;

TEST(PlanTickTest, CallsEveryMinuteSinceTheLastDoneWithinTheLateMinutes) {
  struct Case {
    const char* what;
    std::optional<Minute> lastDone;
    int late;
    Minute first, last, missedFirst, missedLast;
    bool clockBehind;
    bool damaged = false;
  } cases[] = {
      {"first tick: this minute only", std::nullopt, 15, k0700, k0700, 0, -1, false},
      {"on time", k0700 - 1, 15, k0700, k0700, 0, -1, false},
      {"three minutes missed", k0700 - 4, 15, k0700 - 3, k0700, 0, -1, false},
      {"exactly late_minutes back is still called", k0700 - 16, 15, k0700 - 15, k0700, 0, -1, false},
      {"one further back is missed", k0700 - 17, 15, k0700 - 15, k0700, k0700 - 16, k0700 - 16, false},
      {"a day down", k0700 - 1440, 15, k0700 - 15, k0700, k0700 - 1439, k0700 - 16, false},
      {"late_minutes 0: nothing late", k0700 - 3, 0, k0700, k0700, k0700 - 2, k0700 - 1, false},
      {"late_minutes 1440", k0700 - 1441, 1440, k0700 - 1440, k0700, 0, -1, false},
      {"this minute done already", k0700, 15, k0700 + 1, k0700, 0, -1, false},
      {"clock stepped back", k0700 + 5, 15, k0700 + 6, k0700, 0, -1, true},
      {"clock stepped back a whole day", k0700 + 1440, 15, k0700 + 1441, k0700, 0, -1, true},
      // A state more than a day away is damaged: this minute only, and no
      // day of calls held back.
      {"state a year ahead", k0700 + 365 * 1440, 15, k0700, k0700, 0, -1, false, true},
      {"state a day and a minute ahead", k0700 + 1441, 15, k0700, k0700, 0, -1, false, true},
      {"state a day and two minutes back", k0700 - 1442, 1440, k0700, k0700, 0, -1, false, true},
  };
  for (const Case& c : cases) {
    TickPlan plan = PlanTick(c.lastDone, k0700, c.late);
    EXPECT_EQ(plan.first, c.first) << c.what;
    EXPECT_EQ(plan.last, c.last) << c.what;
    EXPECT_EQ(plan.missedFirst, c.missedFirst) << c.what;
    EXPECT_EQ(plan.missedLast, c.missedLast) << c.what;
    EXPECT_EQ(plan.clockBehind, c.clockBehind) << c.what;
    EXPECT_EQ(plan.stateDamaged, c.damaged) << c.what;
  }
}

// In a time zone with summer time, for the length of a test.
class NewYorkTime {
 public:
  NewYorkTime() {
    const char* was = std::getenv("TZ");
    if (was != nullptr) previous_ = was;
    hadTz_ = was != nullptr;
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
  ~NewYorkTime() {
    if (hadTz_)
      setenv("TZ", previous_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string previous_;
  bool hadTz_ = false;
};

// 2026-03-08 01:59 EST, then 03:00 EDT; 2026-11-01 00:59 EDT, then 01:00
// EDT, 01:00 EST an hour later.
constexpr Minute kSpring0159 = 1772953140 / 60;
constexpr Minute kFall0059 = 1793509140 / 60;

std::vector<std::string> Keys(const std::string& first, const std::string& last) {
  std::vector<std::string> keys;
  for (int at = std::stoi(first.substr(0, 2)) * 60 + std::stoi(first.substr(2));
       at <= std::stoi(last.substr(0, 2)) * 60 + std::stoi(last.substr(2)); ++at) {
    char key[32];
    std::snprintf(key, sizeof key, "WKUP%02d%02d", at / 60, at % 60);
    keys.push_back(key);
  }
  return keys;
}

TEST(CallKeysTest, EveryTimeOfDayOnceAcrossClockChanges) {
  NewYorkTime zone;
  struct Case {
    const char* what;
    Minute minute;
    std::vector<std::string> keys;
  } cases[] = {
      {"a winter morning", k0700, {"WKUP0200"}},  // 07:00 UTC
      {"the minute before the change forward", kSpring0159, {"WKUP0159"}},
      {"the change forward calls the hour it skips", kSpring0159 + 1, Keys("0200", "0300")},
      {"and goes on", kSpring0159 + 2, {"WKUP0301"}},
      {"the first 01:00", kFall0059 + 1, {"WKUP0100"}},
      {"the first 01:59", kFall0059 + 60, {"WKUP0159"}},
      {"the second 01:00 calls nothing again", kFall0059 + 61, {}},
      {"nor the second 01:59", kFall0059 + 120, {}},
      {"02:00 after the change back", kFall0059 + 121, {"WKUP0200"}},
      {"midnight", kFall0059 - 59, {"WKUP0000"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CallKeysAt(c.minute), c.keys) << c.what;
}

class StateFileTest : public testing::DataDirTest {};

TEST_F(StateFileTest, RoundTripsAndRefusesDamage) {
  MakeServiceDir(".");
  const std::filesystem::path state = TickStatePath(".");
  EXPECT_EQ(ReadState(state), std::nullopt);
  WriteState(state, k0700);
  EXPECT_EQ(ReadState(state), k0700);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ServiceDir(".")), {}), 1) << "nothing beside it";
  for (const char* damaged : {"", "x", "1797836400x", "1797836401 not a minute", "99999999999999999999999"}) {
    testing::WriteFileBytes(state, damaged);
    EXPECT_THROW(ReadState(state), Failure) << damaged;
  }
}

// A data directory whose voice program is the fake one, with late_minutes
// set, and the real wkup and wkup-tick to run there.
class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Install();
    std::filesystem::create_directory(dir.Path() / "voice");
    std::filesystem::create_symlink(FAKE_ZFAX_PATH, dir.Path() / "voice" / "zfax");
    dir.Config((dir.Path() / "voice").string());
    SetLate(15);
  }

  void SetLate(int minutes) const {
    dir.Write("voice/zfax.conf", "late_minutes = " + std::to_string(minutes) + "\n");
  }

  void Orders(const std::vector<std::string>& times) const {
    std::string bytes;
    for (const std::string& time : times) bytes += testing::MakeRecord("Guest " + time, "555" + time, time);
    dir.Write("wkupinfo.dat", bytes);
  }

  void LastDone(Minute minute) const {
    MakeServiceDir(dir.Path());
    WriteState(State(), minute);
  }
  std::filesystem::path State() const { return TickStatePath(dir.Path()); }
  std::filesystem::path Lock() const { return TickLockPath(dir.Path()); }

  RunSpec Tick(const std::string& now, const std::vector<std::string>& env = {}) const {
    RunSpec run;
    run.argv = {WKUP_TICK_PATH, "--wkup", WKUP_BINARY_PATH, "--now", now, dir.Path().string()};
    // The first of two entries of a name is the one a program sees.
    run.env = env;
    run.env.insert(run.env.end(), {"TZ=UTC", "FAKE_ZFAX_LOG=" + log});
    return run;
  }

  // The wake-up times called, in order, from the fake voice program's log.
  std::vector<std::string> CalledTimes() const {
    std::vector<std::string> times;
    for (const std::string& number : robust::CalledNumbers(log)) times.push_back(number.substr(3));
    return times;
  }

  DataDir dir;
  std::string log = dir / "voice.log";
};

TEST_F(TickTest, ThreeMissedMinutesAreEachCalledOnceLateInOrder) {
  Orders({"0703", "0659", "0700", "0702", "0701", "0704"});
  LastDone(k0700 - 1);
  RunOutcome first = RunProcess(Tick("2026-12-21 07:03"));
  ASSERT_EQ(first.exitCode, 0) << robust::Describe(first);
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0700", "0701", "0702", "0703"}));
  EXPECT_NE(first.out.find("wkup-tick: calling 2026-12-21 07:00 late, 3 minutes after its time"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("calling 2026-12-21 07:02 late, 1 minute after"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("calling 2026-12-21 07:03"), std::string::npos) << "on time is not late";
  EXPECT_EQ(ReadState(State()), k0700 + 3);

  RunOutcome again = RunProcess(Tick("2026-12-21 07:03"));
  EXPECT_EQ(again.exitCode, 0) << robust::Describe(again);
  EXPECT_EQ(CalledTimes().size(), 4u) << "a minute done is not called again";
  RunOutcome next = RunProcess(Tick("2026-12-21 07:04"));
  EXPECT_EQ(next.exitCode, 0) << robust::Describe(next);
  EXPECT_EQ(CalledTimes().back(), "0704");
  EXPECT_EQ(CalledTimes().size(), 5u);
}

TEST_F(TickTest, OverlappingTicksCallNoMinuteTwice) {
  Orders({"0700", "0701", "0702", "0703", "0704", "0705"});
  LastDone(k0700 - 1);
  // Slow calls hold the first tick in its run while the others start.
  std::vector<std::future<RunOutcome>> ticks;
  for (const char* now : {"2026-12-21 07:05", "2026-12-21 07:05", "2026-12-21 07:03", "2026-12-21 07:05"})
    ticks.push_back(
        std::async(std::launch::async, [this, now] { return RunProcess(Tick(now, {"FAKE_ZFAX_SLEEP_MS=150"})); }));
  for (auto& tick : ticks) {
    RunOutcome outcome = tick.get();
    EXPECT_EQ(outcome.exitCode, 0) << robust::Describe(outcome);
  }
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0700", "0701", "0702", "0703", "0704", "0705"}));
}

TEST_F(TickTest, AMinuteMoreThanLateMinutesBackIsReportedAndNotCalled) {
  SetLate(2);
  Orders({"0700", "0701", "0702", "0703"});
  LastDone(k0700 - 60);
  RunOutcome outcome = RunProcess(Tick("2026-12-21 07:03"));
  ASSERT_EQ(outcome.exitCode, 0) << robust::Describe(outcome);
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0701", "0702", "0703"}));
  EXPECT_NE(outcome.err.find("wkup-tick: missed 2026-12-21 06:01 to 2026-12-21 07:00 (60 minutes): more than 2 "
                             "minutes ago, not called"),
            std::string::npos)
      << outcome.err;
}

TEST_F(TickTest, AClockSteppedBackCallsNoMinuteAgain) {
  Orders({"0700", "0701", "0702"});
  LastDone(k0700 + 2);
  RunOutcome outcome = RunProcess(Tick("2026-12-21 07:00"));
  EXPECT_EQ(outcome.exitCode, 0) << robust::Describe(outcome);
  EXPECT_TRUE(CalledTimes().empty());
  EXPECT_NE(outcome.err.find("the clock is behind the last minute called, 2026-12-21 07:02"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(ReadState(State()), k0700 + 2);
}

// A state set far ahead once held back every call until the clock reached
// it; one set two days back is no downtime to catch up either.
TEST_F(TickTest, AStateMoreThanADayAwayIsDamagedAndThisMinuteIsCalled) {
  Orders({"0700", "0701"});
  const struct {
    const char* what;
    Minute lastDone;
    const char* named;
  } cases[] = {
      {"a year ahead", k0700 + 365 * 1440, "2027-12-21 07:00"},
      {"two days back", k0700 - 2 * 1440, "2026-12-19 07:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    LastDone(c.lastDone);
    RunOutcome outcome = RunProcess(Tick("2026-12-21 07:01"));
    EXPECT_EQ(outcome.exitCode, 0) << robust::Describe(outcome);
    EXPECT_NE(outcome.err.find("wkup-tick: " + State().string() + " is damaged: its last minute called, " +
                               c.named + ", is more than a day away from the clock; calling from this minute on"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0701"}));
    EXPECT_EQ(ReadState(State()), k0700 + 1);
  }
}

TEST_F(TickTest, AFailedCallRunIsReportedAndItsMinuteCountsAsDone) {
  Orders({"0700", "0701"});
  LastDone(k0700 - 1);
  RunOutcome outcome = RunProcess(Tick("2026-12-21 07:01", {"FAKE_ZFAX_EXIT=3", "FAKE_ZFAX_ONLY=5550700"}));
  EXPECT_EQ(outcome.exitCode, 2) << robust::Describe(outcome);
  EXPECT_NE(outcome.err.find("the call run WKUP0700 at 2026-12-21 07:00 failed: wkup exited with status 2"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0700", "0701"}));
  EXPECT_EQ(ReadState(State()), k0700 + 1);
}

TEST_F(TickTest, SettingsAndStateProblemsAreNamed) {
  Orders({"0700"});
  SetLate(9999);
  RunOutcome badSettings = RunProcess(Tick("2026-12-21 07:00"));
  EXPECT_EQ(badSettings.exitCode, 1);
  EXPECT_NE(badSettings.err.find("bad value for \"late_minutes\""), std::string::npos) << badSettings.err;
  EXPECT_TRUE(CalledTimes().empty()) << "no minute is given up over a bad setting";

  SetLate(15);
  testing::WriteFileBytes(State(), "garbage\n");
  RunOutcome damaged = RunProcess(Tick("2026-12-21 07:00"));
  EXPECT_EQ(damaged.exitCode, 0) << robust::Describe(damaged);
  EXPECT_NE(damaged.err.find("tick.state is damaged; calling from this minute on"), std::string::npos)
      << damaged.err;
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0700"}));

  std::filesystem::remove(Lock());
  std::filesystem::create_symlink(dir / "elsewhere", Lock());
  RunOutcome planted = RunProcess(Tick("2026-12-21 07:01"));
  EXPECT_EQ(planted.exitCode, 1);
  EXPECT_NE(planted.err.find("cannot open " + Lock().string() + ": it is a symbolic link"), std::string::npos)
      << planted.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << "nothing made through the link";
  std::filesystem::remove(Lock());

  RunSpec missingProgram = Tick("2026-12-21 07:01");
  missingProgram.argv[2] = (dir.Path() / "no-such-wkup").string();
  RunOutcome missing = RunProcess(missingProgram);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot start"), std::string::npos) << missing.err;
  EXPECT_EQ(ReadState(State()), k0700) << "the minute stays due";
}

// An operator once stopped every call by planting tick.state a day ahead
// before the schedule had made its own: now it is named and never read.
TEST_F(TickTest, AStatePlantedInTheDataDirectoryStopsNoCall) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  Orders({"0700"});
  dir.Write(kStateFileName, std::to_string((k0700 + 23 * 60) * 60) + " 2026-12-22 06:00\n");
  ASSERT_EQ(chown((dir / kStateFileName).c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / kStateFileName).c_str(), 0644), 0);
  RunOutcome outcome = RunProcess(Tick("2026-12-21 07:00"));
  EXPECT_EQ(outcome.exitCode, 0) << robust::Describe(outcome);
  EXPECT_EQ(CalledTimes(), std::vector<std::string>{"0700"});
  const std::string planted = (dir.Path() / kStateFileName).string();
  EXPECT_NE(outcome.err.find("wkup-tick: ignored " + planted + ": " + planted + " belongs to "), std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("the clock is behind"), std::string::npos) << outcome.err;
  EXPECT_EQ(ReadState(State()), k0700);
}

TEST_F(TickTest, EveryRunRecordsHowItEnded) {
  Orders({"0700", "0701"});
  LastDone(k0700 - 1);
  struct Case {
    const char* what;
    std::string late;
    std::vector<std::string> env;
    int status;
    std::optional<Minute> done;
    const char* reason;
  } cases[] = {
      {"a good run", "15", {}, 0, k0700, ""},
      {"a failed call run",
       "15",
       {"FAKE_ZFAX_EXIT=3"},
       2,
       k0700 + 1,
       "the call run WKUP0701 at 2026-12-21 07:01 failed: wkup exited with status 2"},
      {"settings that do not parse", "9999", {}, 1, k0700 + 1, "bad value for \"late_minutes\""},
  };
  const char* now[] = {"2026-12-21 07:00", "2026-12-21 07:01", "2026-12-21 07:02"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    dir.Write("voice/zfax.conf", "late_minutes = " + c.late + "\n");
    std::time_t before = std::time(nullptr);
    RunOutcome outcome = RunProcess(Tick(now[i], c.env));
    EXPECT_EQ(outcome.exitCode, c.status) << c.what << robust::Describe(outcome);
    std::optional<TickRun> run = ReadTickRun(TickRunPath(dir.Path()));
    ASSERT_TRUE(run) << c.what;
    EXPECT_EQ(run->status, c.status) << c.what;
    EXPECT_GE(run->ended, before) << c.what;
    ASSERT_TRUE(run->done) << c.what;
    EXPECT_EQ(*run->done, *c.done * 60) << c.what;
    EXPECT_NE(run->reason.find(c.reason), std::string::npos) << c.what << ": " << run->reason;
  }
}

// A FIFO planted as the state file or the lock never holds the tick up;
// the state is written whole beside it.
TEST_F(TickTest, AFifoAsTheStateOrTheLockIsRefusedWithoutAWait) {
  Orders({"0700"});
  MakeServiceDir(dir.Path());
  ASSERT_EQ(mkfifo(State().c_str(), 0600), 0);
  RunSpec run = Tick("2026-12-21 07:00");
  run.timeout = std::chrono::seconds(10);
  RunOutcome state = RunProcess(run);
  EXPECT_FALSE(state.timedOut) << "the tick waited on the FIFO";
  EXPECT_NE(state.err.find("cannot open " + State().string() +
                           ": it is not a regular file; calling from this minute on"),
            std::string::npos)
      << state.err;
  EXPECT_EQ(state.exitCode, 0) << robust::Describe(state);
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0700"}));
  EXPECT_EQ(ReadState(State()), k0700);

  std::filesystem::remove(Lock());
  ASSERT_EQ(mkfifo(Lock().c_str(), 0600), 0);
  run = Tick("2026-12-21 07:01");
  run.timeout = std::chrono::seconds(10);
  RunOutcome lock = RunProcess(run);
  EXPECT_FALSE(lock.timedOut) << "the tick waited on the FIFO";
  EXPECT_EQ(lock.exitCode, 1);
  EXPECT_NE(lock.err.find("cannot open " + Lock().string() + ": it is not a regular file"), std::string::npos)
      << lock.err;
}

TEST_F(TickTest, RelativeNamesAreTakenFromWhereTheTickStarts) {
  Orders({"0700"});
  RunSpec run = Tick("2026-12-21 07:00");
  run.cwd = dir.Path().parent_path().string();
  run.argv[2] = std::filesystem::relative(WKUP_BINARY_PATH, run.cwd).string();
  run.argv.back() = dir.Path().filename().string();
  RunOutcome outcome = RunProcess(run);
  EXPECT_EQ(outcome.exitCode, 0) << robust::Describe(outcome);
  EXPECT_EQ(CalledTimes(), std::vector<std::string>{"0700"});
}

TEST_F(TickTest, SummerTimeCallsEveryTimeOfDayOnce) {
  SetLate(180);
  Orders({"0130", "0200", "0230", "0300", "0301"});
  LastDone(kSpring0159 - 1);
  RunOutcome spring = RunProcess(Tick("2026-03-08 03:01", {"TZ=America/New_York"}));
  ASSERT_EQ(spring.exitCode, 0) << robust::Describe(spring);
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0200", "0230", "0300", "0301"}))
      << "the hour the clock skips is called";
  EXPECT_NE(spring.out.find("the clock changed: at 2026-03-08 03:00 calling WKUP0200"), std::string::npos)
      << spring.out;

  dir.Write("voice.log", "");
  Orders({"0059", "0100", "0130", "0159", "0200"});
  LastDone(kFall0059 - 1);
  // 02:00 EST comes two hours and one minute after 00:59 EDT.
  RunOutcome fall = RunProcess(Tick("2026-11-01 02:00", {"TZ=America/New_York"}));
  ASSERT_EQ(fall.exitCode, 0) << robust::Describe(fall);
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0059", "0100", "0130", "0159", "0200"}))
      << "the hour the clock repeats is called once";
}

TEST_F(TickTest, AStopEndsTheTickAfterTheCallRunInProgress) {
  Orders({"0700", "0701", "0702"});
  LastDone(k0700 - 1);
  RunSpec run = Tick("2026-12-21 07:02", {"FAKE_ZFAX_SLEEP_MS=1500"});
  std::vector<std::string> envTexts = run.env;
  for (char** entry = environ; *entry != nullptr; ++entry) envTexts.push_back(*entry);
  std::vector<char*> argv, envp;
  for (std::string& word : run.argv) argv.push_back(word.data());
  for (std::string& entry : envTexts) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const std::string out = dir / "tick.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t tick = 0;
  ASSERT_EQ(posix_spawn(&tick, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The stop comes once the first call run is under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dir.Read("tick.out").find("calling 2026-12-21 07:00") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(tick, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(tick, &status, 0), tick);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(CalledTimes(), std::vector<std::string>{"0700"}) << "the run in progress ends whole, no other starts";
  EXPECT_EQ(ReadState(State()), k0700) << "and its minute counts as called";
  RunOutcome next = RunProcess(Tick("2026-12-21 07:02"));
  EXPECT_EQ(CalledTimes(), (std::vector<std::string>{"0700", "0701", "0702"})) << robust::Describe(next);
}

}  // namespace
}  // namespace wkup::schedule
