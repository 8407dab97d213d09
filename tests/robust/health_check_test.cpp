// The health check (wkup-orders DIR status) beside the real schedule, call
// run and voice program (its log backend) under libfaketime's clock: a
// schedule that runs "fine" and calls nothing (a tick.state planted ahead,
// a damaged one), a full disk, the check as an operator of the group and as
// a user outside it, and its states as a monitoring plugin reads them
// (negate of Debian's monitoring-plugins-basic).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/service_dir.h"
#include "records/tick_run.h"
#include "tests/robust/robust_env.h"

namespace wkup::robust {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kDay = "2030-06-03";
constexpr const char* kNegate = "/usr/lib/nagios/plugins/negate";

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class HealthCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = FakeTimeLibrary();
    if (library_.empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  }
  void TearDown() override {
    if (mounted_) umount(dir_.Path().c_str());
  }

  // A data directory of the log backend, late_minutes 5, Ann's order at
  // 07:00 made long before it.
  void Lay() {
    dir_.Install();
    const fs::path voice = dir_.Path() / "voice";
    fs::create_directories(voice);
    fs::create_symlink(WKUP_ZFAX_PATH, voice / "zfax");
    dir_.Write("voice/zfax.conf", "backend = log\nlate_minutes = 5\n");
    dir_.Config(voice.string() + "/");
    dir_.Write("wkupinfo.dat", Order{"Ann", "", "", "", "", "555-0100", "0700"}.Record());
  }

  RunOutcome At(const std::string& hhmm, const std::vector<std::string>& argv,
                const Identity* as = nullptr) const {
    RunSpec run;
    run.argv = argv;
    run.cwd = dir_.Path().string();
    if (as != nullptr) run.as = *as;
    return RunProcess(AtTime(run, library_, std::string(kDay) + " " + hhmm + ":10"));
  }
  // The schedule's run at the minute hh:mm, as the timer starts it.
  RunOutcome Tick(const std::string& hhmm) const {
    return At(hhmm,
              {WKUP_TICK_PATH, "--wkup", kWkup, "--now", std::string(kDay) + " " + hhmm, dir_.Path().string()});
  }
  void TickEachMinute(int from, int to) const {
    for (int minute = from; minute <= to; ++minute) {
      RunOutcome tick = Tick(Clock(minute));
      EXPECT_EQ(tick.exitCode, 0) << Clock(minute) << "\n" << Describe(tick);
    }
  }
  RunOutcome Status(const std::string& hhmm, const Identity* as = nullptr) const {
    return At(hhmm, {WKUP_ORDERS_PATH, dir_.Path().string(), "status"}, as);
  }
  std::string Log() const { return fs::exists(dir_ / "calls.log") ? dir_.Read("calls.log") : ""; }
  // tick.state's line for the minute hh:mm of the day after.
  void PlantState(int minuteTomorrow) const {
    RunOutcome seconds = At("06:00", {"/bin/date", "-d", "2030-06-04 " + Clock(minuteTomorrow), "+%s"});
    ASSERT_EQ(seconds.exitCode, 0) << Describe(seconds);
    // As the service user writes it: where an operator could plant it no more.
    WriteServiceFile(TickStatePath(dir_.Path()),
                     seconds.out.substr(0, seconds.out.find('\n')) + " 2030-06-04 " + Clock(minuteTomorrow) + "\n");
  }
  static std::string Clock(int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
    return text;
  }

  DataDir dir_;
  std::string library_;
  bool mounted_ = false;
};

// tick.state planted 23 hours ahead: each run of the schedule ends fine and
// calls nothing, calls.log stays empty. The check once said WKUP OK.
TEST_F(HealthCheckTest, ASchedulePlantedAheadThatCallsNothingIsCriticalAndNamesTheGuest) {
  Lay();
  TickEachMinute(6 * 60 + 55, 6 * 60 + 55);
  RunOutcome before = Status("06:56");
  EXPECT_EQ(before.exitCode, 0) << Describe(before);
  PlantState(6 * 60);
  TickEachMinute(6 * 60 + 56, 7 * 60 + 10);
  ASSERT_EQ(Log(), "") << "the premise: nothing was called";
  RunOutcome status = Status("07:10");
  EXPECT_EQ(status.exitCode, 2) << Describe(status);
  EXPECT_THAT(FirstLine(status.out),
              StartsWith("WKUP CRITICAL - the schedule's last minute completed, 2030-06-04 06:00, lies ahead of "
                         "its clock: it calls no minute before then; 1 due call has no outcome in calls.log: "
                         "07:00 555-0100 \"Ann\" |"));
  EXPECT_THAT(status.out, HasSubstr("\nschedule: last run ended 2030-06-03 07:10:"));
  EXPECT_THAT(status.out, HasSubstr("\ndue today by 07:03: 1 call, 1 with no outcome in calls.log: 07:00 555-0100 "
                                    "\"Ann\"\n"));
}

// A damaged tick.state after the schedule stood still over 07:00: the tick
// calls from its own minute on; 07:00 is never called. With the state
// intact the same run calls it late, and the check is content.
TEST_F(HealthCheckTest, AMinuteADamagedStateSkippedIsNamedAndOneCalledLateIsNot) {
  Lay();
  for (bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    fs::remove(dir_ / "calls.log");
    fs::remove(TickStatePath(dir_.Path()));
    TickEachMinute(6 * 60 + 55, 6 * 60 + 55);
    if (damaged) WriteServiceFile(TickStatePath(dir_.Path()), "garbage\n");
    TickEachMinute(7 * 60 + 3, 7 * 60 + 10);
    RunOutcome status = Status("07:10");
    if (damaged) {
      EXPECT_EQ(Log(), "");
      EXPECT_EQ(status.exitCode, 2) << Describe(status);
      EXPECT_THAT(FirstLine(status.out),
                  StartsWith("WKUP CRITICAL - 1 due call has no outcome in calls.log: 07:00 555-0100 \"Ann\""));
    } else {
      EXPECT_THAT(Log(), HasSubstr(" WKUP0700.zvd 555-0100\n"));
      EXPECT_EQ(status.exitCode, 0) << Describe(status);
      EXPECT_THAT(status.out, HasSubstr("\ntoday: 1 logged\n"));
      EXPECT_THAT(status.out, HasSubstr("\ndue today by 07:03: 1 call, with an outcome\n"));
    }
  }
}

// A full disk: the schedule cannot record its runs, and the check says
// so first instead of blaming the schedule.
TEST_F(HealthCheckTest, AFullDiskIsNamedAndTheScheduleNotBlamed) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  mounted_ = true;
  Lay();
  TickEachMinute(6 * 60 + 55, 6 * 60 + 55);
  RunOutcome before = Status("06:56");
  EXPECT_EQ(before.exitCode, 1) << Describe(before);
  EXPECT_EQ(FirstLine(before.out).rfind("WKUP WARNING - the disk of " + dir_.Path().string() + " has only ", 0),
            0u)
      << before.out;
  {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  for (int minute = 6 * 60 + 56; minute <= 7 * 60 + 5; ++minute) Tick(Clock(minute));
  RunOutcome status = Status("07:06");
  EXPECT_EQ(status.exitCode, 2) << Describe(status);
  EXPECT_THAT(FirstLine(status.out),
              StartsWith("WKUP CRITICAL - the disk of " + dir_.Path().string() + " is full: "));
  EXPECT_THAT(status.out, Not(HasSubstr("the schedule last ran")));
  EXPECT_THAT(status.out, HasSubstr("; not recorded since: the disk is full\n"));
}

// The check reads the orders, calls.log and the schedule's files: an
// operator of the data directory's group gets its report, a user outside
// the group UNKNOWN with the reason, never a verdict on what it could not
// read.
TEST_F(HealthCheckTest, AnOperatorOfTheGroupGetsTheReportAnOutsiderUnknown) {
  if (geteuid() != 0) GTEST_SKIP() << "playing other users needs root";
  if (!NobodyCanRunTheTools()) GTEST_SKIP() << "the build directory is closed to other users";
  constexpr gid_t kGroup = 64110;
  const Identity kOperator{64101, 64101, {kGroup}};
  const Identity kOutsider{64103, 64103, {}};
  Lay();
  TickEachMinute(6 * 60 + 55, 6 * 60 + 55);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
    if (entry.is_symlink()) continue;
    ASSERT_EQ(chown(entry.path().c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 02750 : 0640), 0);
  }
  ASSERT_EQ(chown(dir_.Path().c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 02750), 0);
  RunOutcome operatorsView = Status("06:57", &kOperator);
  EXPECT_EQ(operatorsView.exitCode, 0) << Describe(operatorsView);
  EXPECT_THAT(FirstLine(operatorsView.out), StartsWith("WKUP OK - schedule ran 06:55, 0 waiting |"));
  RunOutcome outsiders = Status("06:57", &kOutsider);
  EXPECT_EQ(outsiders.exitCode, 3) << Describe(outsiders);
  EXPECT_THAT(FirstLine(outsiders.out), StartsWith("WKUP UNKNOWN - "));
  EXPECT_THAT(outsiders.out, HasSubstr("Permission denied"));
}

// Each state as a monitoring plugin's caller reads it: negate swaps OK and
// CRITICAL by the exit status and, with -s, the word in the output.
TEST_F(HealthCheckTest, NegateOfTheMonitoringPluginsReadsEachState) {
  if (!fs::exists(kNegate)) GTEST_SKIP() << "negate is not installed (Debian package monitoring-plugins-basic)";
  Lay();
  const std::vector<std::string> negate = {kNegate, "-t", "60", "-s", WKUP_ORDERS_PATH, dir_.Path().string(),
                                           "status"};
  RunOutcome unknown = At("06:50", {kNegate, "-t", "60", "-s", WKUP_ORDERS_PATH, "/nonexistent", "status"});
  EXPECT_EQ(unknown.exitCode, 3) << Describe(unknown);
  EXPECT_THAT(unknown.out, StartsWith("WKUP UNKNOWN - "));
  RunOutcome warning = At("06:50", negate);
  EXPECT_EQ(warning.exitCode, 1) << "not run yet\n" << Describe(warning);
  EXPECT_THAT(warning.out, StartsWith("WKUP WARNING - the schedule has not run yet"));
  TickEachMinute(6 * 60 + 55, 6 * 60 + 55);
  RunOutcome ok = At("06:56", negate);
  EXPECT_EQ(ok.exitCode, 2) << Describe(ok);
  EXPECT_THAT(ok.out, StartsWith("WKUP CRITICAL - schedule ran 06:55, 0 waiting |"));
  RunOutcome critical = At("07:30", negate);  // the schedule stopped at 06:55
  EXPECT_EQ(critical.exitCode, 0) << Describe(critical);
  EXPECT_THAT(critical.out,
              StartsWith("WKUP OK - the schedule last ran 35 minutes ago; 1 due call has no outcome"));
}

}  // namespace
}  // namespace wkup::robust
