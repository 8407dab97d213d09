#include "desk/health.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/service_dir.h"
#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::desk {
namespace {

namespace fs = std::filesystem;

std::string Stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A working SIP install at noon: the schedule ran a moment ago, the dialer
// is registered, nothing waits.
HealthFacts Working() {
  HealthFacts facts;
  std::tm noon{};
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 11;
  noon.tm_mday = 21;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  facts.now = std::mktime(&noon);
  facts.tick = TickRun{facts.now - 20, 0, facts.now - 60, ""};
  facts.settingsFile = "/var/lib/wkup/voice/zfax.conf";
  facts.serviceUser = "wkup";
  facts.settings.backend = voice::CallBackend::Sip;
  facts.settings.registrar = "sip:127.0.0.1";
  facts.dialerPid = 4242;
  facts.dialer = voice::DialerState{4242, voice::DialerState::Engine::Ready, facts.now - 600, "sip", ""};
  return facts;
}

voice::CallJob Job(std::time_t due) {
  voice::CallJob job;
  job.id = "1-1";
  job.message = "WKUP1158.zvd";
  job.number = "555-0100";
  job.handed = due;
  job.due = due;
  return job;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(HealthTest, EachStateHasItsExitStatusAndSaysWhyFirst) {
  struct Case {
    const char* what;
    std::function<void(HealthFacts&)> change;
    HealthStatus status;
    const char* summary;  // in the first line
  };
  const Case cases[] = {
      {"a working install", [](HealthFacts&) {}, HealthStatus::Ok, "WKUP OK - schedule ran 11:59, 0 waiting"},
      {"the schedule never ran", [](HealthFacts& f) { f.tick.reset(); }, HealthStatus::Critical,
       "WKUP CRITICAL - the schedule has never run"},
      {"the schedule stopped", [](HealthFacts& f) { f.tick->ended = f.now - kTickStaleSeconds - 60; },
       HealthStatus::Critical, "WKUP CRITICAL - the schedule last ran 4 minutes ago"},
      {"the schedule fails",
       [](HealthFacts& f) {
         f.tick->status = 1;
         f.tick->reason = "cannot read /var/lib/wkup/voice/zfax.conf: Permission denied";
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - the schedule failed: cannot read /var/lib/wkup/voice/zfax.conf: Permission denied"},
      {"a call run failed",
       [](HealthFacts& f) {
         f.tick->status = 2;
         f.tick->reason = "the call run WKUP1159 at 2026-12-21 11:59 failed: wkup exited with status 2";
       },
       HealthStatus::Warning, "WKUP WARNING - the call run WKUP1159"},
      {"the service cannot read its settings",
       [](HealthFacts& f) { f.settingsProblem = "user wkup cannot read /var/lib/wkup/voice/zfax.conf"; },
       HealthStatus::Critical, "WKUP CRITICAL - user wkup cannot read /var/lib/wkup/voice/zfax.conf"},
      {"settings that do not parse",
       [](HealthFacts& f) { f.settingsProblem = "/var/lib/wkup/voice/zfax.conf:12: unknown key \"chanels\""; },
       HealthStatus::Critical, "WKUP CRITICAL - /var/lib/wkup/voice/zfax.conf:12: unknown key"},
      {"calls overdue and no dialer",
       [](HealthFacts& f) {
         f.dialerPid = 0;
         f.jobs = {Job(f.now - 180)};
       },
       HealthStatus::Critical, "WKUP CRITICAL - 1 call waits past its time and no dialer runs"},
      {"a call just handed over, the dialer not yet started",
       [](HealthFacts& f) {
         f.dialerPid = 0;
         f.jobs = {Job(f.now - 5)};
       },
       HealthStatus::Ok, "WKUP OK - schedule ran 11:59, 1 waiting"},
      {"the dialer cannot register",
       [](HealthFacts& f) {
         f.dialer->engine = voice::DialerState::Engine::Failed;
         f.dialer->reason = "registration refused (403 Forbidden)";
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - the dialer cannot start its call engine: registration refused (403 Forbidden)"},
      {"the state of a dialer that ended counts for nothing",
       [](HealthFacts& f) {
         f.dialerPid = 0;
         f.dialer->engine = voice::DialerState::Engine::Failed;
       },
       HealthStatus::Ok, "WKUP OK"},
      {"a call missed ten minutes ago",
       [](HealthFacts& f) {
         f.callLog = Stamp(f.now - 600) + " WKUP1150.zvd 555-0100 -- end: missed (16 minutes late) -- \"ANNA\"\n";
       },
       HealthStatus::Warning, "WKUP WARNING - 1 call missed or failed in the last hour"},
      {"a call failed this morning is only counted",
       [](HealthFacts& f) {
         f.callLog = Stamp(f.now - 4 * 3600) + " WKUP0800.zvd 555-0100 -- end: failed (503 Service Unavailable)\n";
       },
       HealthStatus::Ok, "WKUP OK"},
      {"more calls in a minute than late_minutes lets the dialer place",
       [](HealthFacts& f) {
         f.settings.channels = 1;
         f.callMinutes.assign(200, 7 * 60);
       },
       HealthStatus::Warning, "WKUP WARNING - at 07:00 "},
      {"calls of a minute placed more than a few minutes late",
       [](HealthFacts& f) {
         f.settings.channels = 4;
         f.callMinutes.assign(60, 7 * 60);
       },
       HealthStatus::Warning, "WKUP WARNING - at 07:00 the last of 60 calls would be placed "},
      {"the same with the log backend, which hands every call on at once",
       [](HealthFacts& f) {
         f.settings.backend = voice::CallBackend::Log;
         f.callMinutes.assign(200, 7 * 60);
       },
       HealthStatus::Ok, "WKUP OK"},
      {"the worst state wins",
       [](HealthFacts& f) {
         f.tick->status = 2;
         f.settingsProblem = "user wkup cannot read zfax.conf";
       },
       HealthStatus::Critical, "WKUP CRITICAL - "},
  };
  for (const Case& c : cases) {
    HealthFacts facts = Working();
    c.change(facts);
    HealthReport report = JudgeHealth(facts);
    EXPECT_EQ(report.status, c.status) << c.what << "\n" << report.text;
    EXPECT_EQ(FirstLine(report.text).rfind(c.summary, 0), 0u) << c.what << "\n" << report.text;
    EXPECT_NE(FirstLine(report.text).find(" | waiting="), std::string::npos) << c.what;
  }
}

TEST(HealthTest, CountsTodaysCallsByFinalOutcomeAcrossOneRotation) {
  HealthFacts facts = Working();
  std::string yesterday = Stamp(facts.now - 86400);
  std::string earlier = Stamp(facts.now - 5 * 3600);
  std::string rotated = yesterday + " WKUP1200.zvd 555-0101 -- end: answered\n" + earlier +
                        " WKUP0700.zvd 555-0102 -- end: answered -- \"A\"\n";
  std::string current = earlier + " WKUP0700.zvd 555-0103 -- attempt 1 of 4: busy (486 Busy Here)\n" + earlier +
                        " WKUP0700.zvd 555-0103 -- end: not answered after 4 attempts -- \"B\"\n" + earlier +
                        " WKUP0700.zvd 555-0104 -- end: acknowledged\n" + earlier + " WKUP0700.zvd 555-0105\n";
  facts.callLog = rotated + current;
  facts.callMinutes = {7 * 60, 13 * 60, 13 * 60, 11 * 60, 11 * 60};
  HealthReport report = JudgeHealth(facts);
  EXPECT_NE(report.text.find("\ntoday: 1 acknowledged, 1 answered, 1 logged, 1 not answered\n"), std::string::npos)
      << report.text;
  EXPECT_NE(report.text.find("\nwaiting: 0\n"), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("\nbusiest minute ahead: 13:00, 2 calls, the last placed at about 13:00:00\n"),
            std::string::npos)
      << "the soonest of equals ahead, after noon\n"
      << report.text;
  EXPECT_NE(report.text.find("\ndialer: running (pid 4242), registered since 11:50:00\n"), std::string::npos)
      << report.text;
}

// The minute ahead is the next time it comes: at noon, 07:00 and 12:00 are
// tomorrow's.
TEST(HealthTest, ABusiestMinuteAheadThatIsTomorrowSaysSo) {
  const std::pair<std::vector<int>, std::string> cases[] = {
      {{7 * 60}, "busiest minute ahead: 07:00 tomorrow, 1 call, the last placed at about 07:00:00"},
      {{12 * 60}, "busiest minute ahead: 12:00 tomorrow, 1 call"},
      {{12 * 60 + 1}, "busiest minute ahead: 12:01, 1 call"},
      {{7 * 60, 23 * 60 + 59}, "busiest minute ahead: 23:59, 1 call"},
  };
  for (const auto& [minutes, line] : cases) {
    HealthFacts facts = Working();
    facts.callMinutes = minutes;
    std::string text = JudgeHealth(facts).text;
    EXPECT_NE(text.find("\n" + line), std::string::npos) << text;
  }
}

class UserCanReadTest : public testing::DataDirTest {};

TEST_F(UserCanReadTest, ByOwnerGroupOrOthersAlongTheWholePath) {
  fs::create_directory("voice");
  testing::WriteFileBytes("voice/zfax.conf", "backend = log\n");
  // As root, the files get an owner of their own: root reads everything.
  if (getuid() == 0) {
    ASSERT_EQ(chown("voice", 65533, getgid()), 0);
    ASSERT_EQ(chown("voice/zfax.conf", 65533, getgid()), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat("voice/zfax.conf", &st), 0);
  const uid_t owner = st.st_uid;
  const uid_t other = owner == 65534 ? 65532 : 65534;
  const gid_t group = st.st_gid;
  chmod(".", 0755);
  struct Case {
    const char* what;
    mode_t dir, file;
    uid_t uid;
    std::vector<gid_t> groups;
    bool readable;
  } cases[] = {
      {"the owner", 0700, 0600, owner, {}, true},
      {"the owner without the read bit", 0700, 0200, owner, {}, false},
      {"a member of the group", 0750, 0640, other, {group}, true},
      {"no member of the group", 0750, 0640, other, {}, false},
      {"a group member, 0600 (chmod 600 zfax.conf)", 0750, 0600, other, {group}, false},
      {"the directory closed to the group", 0700, 0644, other, {group}, false},
      {"others", 0755, 0644, other, {}, true},
      {"root", 0700, 0600, 0, {}, true},
  };
  for (const Case& c : cases) {
    chmod("voice", c.dir);
    chmod("voice/zfax.conf", c.file);
    EXPECT_EQ(UserCanRead(fs::absolute("voice/zfax.conf"), c.uid, c.groups), c.readable) << c.what;
  }
  chmod("voice", 0755);
  EXPECT_FALSE(UserCanRead(fs::absolute("voice/none"), owner, {})) << "a missing file";
  EXPECT_FALSE(UserCanRead(fs::absolute("voice/none"), 0, {})) << "a missing file, for root too";
}

// wkup-orders DIR status as monitoring runs it.
class StatusCommandTest : public ::testing::Test {
 protected:
  robust::RunOutcome Status(const std::string& path) const {
    robust::RunSpec run;
    run.argv = {WKUP_ORDERS_PATH, path, "status"};
    return robust::RunProcess(run);
  }
  robust::DataDir dir;
};

TEST_F(StatusCommandTest, ExitStatusesOfTheCommand) {
  robust::RunOutcome notData = Status(dir.Path().string());
  EXPECT_EQ(notData.exitCode, 3) << robust::Describe(notData);
  EXPECT_EQ(FirstLine(notData.out).rfind("WKUP UNKNOWN - ", 0), 0u) << notData.out;
  EXPECT_EQ(Status((dir.Path() / "none").string()).exitCode, 3);

  dir.Install();
  fs::create_directory(dir.Path() / "voice");
  dir.Config((dir.Path() / "voice").string());
  dir.Write("voice/zfax.conf", "backend = log\n");
  robust::RunOutcome never = Status(dir.Path().string());
  EXPECT_EQ(never.exitCode, 2) << robust::Describe(never);

  MakeServiceDir(dir.Path());
  WriteTickRun(TickRunPath(dir.Path()), TickRun{std::time(nullptr), 0, std::time(nullptr) / 60 * 60, ""});
  robust::RunOutcome ok = Status(dir.Path().string());
  EXPECT_EQ(ok.exitCode, 0) << robust::Describe(ok);
  EXPECT_EQ(FirstLine(ok.out).rfind("WKUP OK - ", 0), 0u) << ok.out;
  EXPECT_NE(ok.out.find("\nsettings: " + (dir.Path() / "voice" / "zfax.conf").string() + ", backend log"),
            std::string::npos)
      << ok.out;

  dir.Write("voice/zfax.conf", "backend = log\nchanels = 4\n");
  robust::RunOutcome typo = Status(dir.Path().string());
  EXPECT_EQ(typo.exitCode, 2) << robust::Describe(typo);
  EXPECT_NE(FirstLine(typo.out).find("zfax.conf:2"), std::string::npos) << typo.out;

  WriteServiceFile(TickRunPath(dir.Path()), "garbage");
  robust::RunOutcome damaged = Status(dir.Path().string());
  EXPECT_EQ(damaged.exitCode, 2) << robust::Describe(damaged);
  EXPECT_NE(FirstLine(damaged.out).find("tick.last is damaged"), std::string::npos) << damaged.out;
}

// The schedule's files that the service user did not write: the check
// says so on its schedule line, and is critical.
TEST_F(StatusCommandTest, TheSchedulesFilesAreTakenOnlyFromTheServiceUser) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  dir.Install();
  fs::create_directory(dir.Path() / "voice");
  dir.Config((dir.Path() / "voice").string());
  dir.Write("voice/zfax.conf", "backend = log\n");
  MakeServiceDir(dir.Path());
  const TickRun fine{std::time(nullptr), 0, std::time(nullptr) / 60 * 60, ""};
  for (const fs::path& planted : {TickRunPath(dir.Path()), TickStatePath(dir.Path())}) {
    SCOPED_TRACE(planted.string());
    WriteTickRun(TickRunPath(dir.Path()), fine);
    WriteServiceFile(TickStatePath(dir.Path()), std::to_string(fine.ended / 60 * 60) + " x\n");
    ASSERT_EQ(Status(dir.Path().string()).exitCode, 0);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    robust::RunOutcome refused = Status(dir.Path().string());
    EXPECT_EQ(refused.exitCode, 2) << robust::Describe(refused);
    const std::string line = "\nschedule: refused " + planted.string() + ": " + planted.string() + " belongs to ";
    EXPECT_NE(refused.out.find(line), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find(", the owner of " + ServiceDir(dir.Path()).string()), std::string::npos)
        << refused.out;
  }
}

// 60 copies of one order at 10:00 are one call to the dialer, so to the
// check and the status too; they once warned of 59 calls too many.
TEST_F(StatusCommandTest, CopiesOfAnOrderAreOneCall) {
  dir.Install();
  fs::create_directory(dir.Path() / "voice");
  dir.Config((dir.Path() / "voice").string());
  dir.Write("voice/zfax.conf",
            "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nchannels = 1\nlate_minutes = 5\n");
  MakeServiceDir(dir.Path());
  WriteTickRun(TickRunPath(dir.Path()), TickRun{std::time(nullptr), 0, std::time(nullptr) / 60 * 60, ""});
  std::string records;
  for (int i = 0; i < 60; ++i) records += testing::MakeRecord("ANNA", "555-0100", "1000");
  dir.Write("wkupinfo.dat", records);
  robust::RunOutcome status = Status(dir.Path().string());
  EXPECT_EQ(status.exitCode, 0) << robust::Describe(status);
  EXPECT_NE(status.out.find("\nbusiest minute ahead: 10:00"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(", 1 call, the last placed at about 10:00:00\n"), std::string::npos) << status.out;
  robust::RunSpec check;
  check.argv = {WKUP_ORDERS_PATH, dir.Path().string(), "check"};
  robust::RunOutcome checked = robust::RunProcess(check);
  EXPECT_NE(checked.out.find("\n  10:00    1 call, the last placed about 10:00:00\n"), std::string::npos)
      << robust::Describe(checked);
  EXPECT_NE(checked.out.find("record 60: the same order as record 1\n"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace wkup::desk
