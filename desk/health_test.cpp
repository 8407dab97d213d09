#include "desk/health.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/service_dir.h"
#include "desk/todays_calls.h"
#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"
#include "voice/dialer_lock.h"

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
// is registered, nothing waits, the disk has room; no order was changed
// today.
HealthFacts Working() {
  HealthFacts facts;
  std::tm noon{};
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 11;
  noon.tm_mday = 21;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  facts.now = std::mktime(&noon);
  facts.dataDir = "/var/lib/wkup";
  facts.tick = TickRun{facts.now - 20, 0, facts.now - 60, ""};
  facts.settingsFile = "/var/lib/wkup/voice/zfax.conf";
  facts.serviceUser = "wkup";
  facts.settings.backend = voice::CallBackend::Sip;
  facts.settings.registrar = "sip:127.0.0.1";
  facts.dialerPid = 4242;
  facts.dialer = voice::DialerState{4242, voice::DialerState::Engine::Ready, facts.now - 600, "sip", ""};
  facts.ordersChanged = facts.now - 86400;
  facts.disk = DiskSpace{uint64_t{20} << 30, true};
  facts.serviceDir = true;
  facts.serviceFiles = 3;
  return facts;
}

// The time of day hh:mm of the fixture's day.
std::time_t At(const HealthFacts& facts, int hour, int minute) {
  return facts.now - 12 * 3600 + hour * 3600 + minute * 60;
}

voice::CallJob Job(std::time_t due, const std::string& message = "WKUP1158.zvd",
                   const std::string& number = "555-0100") {
  voice::CallJob job;
  job.id = "1-1";
  job.message = message;
  job.number = number;
  job.handed = due;
  job.due = due;
  return job;
}

Order OrderOf(const std::string& name, const std::string& phone, const std::string& time) {
  Order order;
  std::string bytes = testing::MakeRecord(name, phone, time);
  std::memcpy(&order.record, bytes.data(), sizeof order.record);
  return order;
}

// A line of calls.log at the fixture's hh:mm.
std::string Line(const HealthFacts& facts, int hour, int minute, const std::string& body) {
  return Stamp(At(facts, hour, minute)) + " " + body + "\n";
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every state of the check: its exit status, the summary it starts with and
// what it must not say.
TEST(HealthTest, EachStateHasItsExitStatusAndSaysWhyFirst) {
  struct Case {
    const char* what;
    std::function<void(HealthFacts&)> change;
    HealthStatus status;
    const char* summary;  // the first line begins so
    const char* never;    // and holds nowhere in the report ("" for nothing)
  };
  const auto ann = [](HealthFacts& f) { f.todaysOrders = {OrderOf("ANNA", "555-0100", "0700")}; };
  const Case cases[] = {
      {"a working install", [](HealthFacts&) {}, HealthStatus::Ok, "WKUP OK - schedule ran 11:59, 0 waiting", ""},
      {"the schedule has not run yet, nothing was due", [](HealthFacts& f) { f.tick.reset(); },
       HealthStatus::Warning, "WKUP WARNING - the schedule has not run yet (is wkup-call.timer enabled?)",
       "never"},
      {"the schedule never ran and a call was due",
       [&](HealthFacts& f) {
         f.tick.reset();
         ann(f);
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - the schedule has never run (is wkup-call.timer enabled?); 1 due call", ""},
      {"the schedule stopped",
       [](HealthFacts& f) {
         f.tick->ended = f.now - kTickStaleSeconds - 60;
         f.tick->done = f.tick->ended / 60 * 60;
       },
       HealthStatus::Critical, "WKUP CRITICAL - the schedule last ran 4 minutes ago", ""},
      {"the schedule fails",
       [](HealthFacts& f) {
         f.tick->status = 1;
         f.tick->reason = "cannot read /var/lib/wkup/voice/zfax.conf: Permission denied";
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - the schedule failed: cannot read /var/lib/wkup/voice/zfax.conf: Permission denied", ""},
      {"a call run failed",
       [](HealthFacts& f) {
         f.tick->status = 2;
         f.tick->reason = "the call run WKUP1159 at 2026-12-21 11:59 failed: wkup exited with status 2";
       },
       HealthStatus::Warning, "WKUP WARNING - the call run WKUP1159", ""},
      // tick.state planted 23 hours ahead: the schedule runs "fine" and calls nothing.
      {"a planted tick.state, nothing due yet", [](HealthFacts& f) { f.tick->done = f.now / 60 * 60 + 23 * 3600; },
       HealthStatus::Critical,
       "WKUP CRITICAL - the schedule's last minute completed, 2026-12-22 11:00, lies ahead of its clock", ""},
      {"a planted tick.state and a call due at 07:00",
       [&](HealthFacts& f) {
         f.tick->done = f.now / 60 * 60 + 23 * 3600;
         ann(f);
       },
       HealthStatus::Critical, "WKUP CRITICAL - the schedule's last minute completed", ""},
      // A damaged tick.state, or one that skipped minutes: the schedule says
      // all is well, calls.log says who was never called.
      {"a schedule that ran but called nothing", ann, HealthStatus::Critical,
       "WKUP CRITICAL - 1 due call has no outcome in calls.log: 07:00 555-0100 \"ANNA\"", ""},
      {"a guest's name and number that would move a terminal's cursor",
       [](HealthFacts& f) { f.todaysOrders = {OrderOf("\x1b[2JEVE", "555\x1b[H", "0700")}; },
       HealthStatus::Critical,
       "WKUP CRITICAL - 1 due call has no outcome in calls.log: 07:00 555\\x1b[H \"\\x1b[2JEVE\"", "\x1b"},
      {"a due call answered",
       [&](HealthFacts& f) {
         ann(f);
         f.callLog = Line(f, 7, 0, "WKUP0700.zvd 555-0100 -- end: answered -- \"ANNA\"");
       },
       HealthStatus::Ok, "WKUP OK - schedule ran 11:59", ""},
      {"a due call logged under another spelling of its number",
       [&](HealthFacts& f) {
         ann(f);
         f.callLog = Line(f, 7, 0, "WKUP0700.zvd (555)\\x200100");
       },
       HealthStatus::Ok, "WKUP OK", ""},
      {"a due call still waiting in the spool",
       [&](HealthFacts& f) {
         ann(f);
         f.jobs = {Job(At(f, 7, 0), "WKUP0700.zvd", "5550100")};
         f.jobs[0].next = f.now + 60;
         f.jobs[0].started = f.jobs[0].ended = 1;
       },
       HealthStatus::Ok, "WKUP OK - schedule ran 11:59, 1 waiting", ""},
      {"a call of yesterday is no outcome of today's",
       [&](HealthFacts& f) {
         ann(f);
         f.callLog = Stamp(At(f, 7, 0) - 86400) + " WKUP0700.zvd 555-0100 -- end: answered\n";
       },
       HealthStatus::Critical, "WKUP CRITICAL - 1 due call has no outcome", ""},
      {"a call within late_minutes of its time is not looked for yet",
       [](HealthFacts& f) { f.todaysOrders = {OrderOf("ANNA", "555-0100", "1144")}; }, HealthStatus::Ok, "WKUP OK",
       ""},
      {"a call past late_minutes is",
       [](HealthFacts& f) { f.todaysOrders = {OrderOf("ANNA", "555-0100", "1143")}; }, HealthStatus::Critical,
       "WKUP CRITICAL - 1 due call has no outcome in calls.log: 11:43", ""},
      {"an order made after its time is not looked for",
       [&](HealthFacts& f) {
         ann(f);
         f.ordersChanged = At(f, 9, 0);
       },
       HealthStatus::Ok, "WKUP OK", ""},
      {"unless the guest's call was made on an earlier day",
       [&](HealthFacts& f) {
         ann(f);
         f.ordersChanged = At(f, 9, 0);
         f.callLog = Stamp(At(f, 7, 0) - 86400) + " WKUP0700.zvd 555-0100 -- end: answered -- \"ANNA\"\n";
       },
       HealthStatus::Critical, "WKUP CRITICAL - 1 due call has no outcome", ""},
      {"the telephone's call of an earlier day was another guest's",
       [&](HealthFacts& f) {
         ann(f);
         f.ordersChanged = At(f, 9, 0);
         f.callLog = Stamp(At(f, 7, 0) - 86400) + " WKUP0700.zvd 555-0100 -- end: answered -- \"BOB\"\n";
       },
       HealthStatus::Ok, "WKUP OK", ""},
      {"a file of the service's folder that another user wrote",
       [](HealthFacts& f) {
         f.serviceRefusals = {
             "refused /var/lib/wkup/service/tick.state: it belongs to user 64102, not to the "
             "directory's owner 64101",
             "refused /var/lib/wkup/service/dialer.state: it is a symbolic link"};
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - refused /var/lib/wkup/service/tick.state: it belongs to user 64102, not to the "
       "directory's "
       "owner 64101 (and 1 file more) |",
       ""},
      {"the settings cannot be read by the service",
       [](HealthFacts& f) { f.settingsProblem = "user wkup cannot read /var/lib/wkup/voice/zfax.conf"; },
       HealthStatus::Critical, "WKUP CRITICAL - user wkup cannot read /var/lib/wkup/voice/zfax.conf", ""},
      {"settings that do not parse",
       [](HealthFacts& f) { f.settingsProblem = "/var/lib/wkup/voice/zfax.conf:12: unknown key \"chanels\""; },
       HealthStatus::Critical, "WKUP CRITICAL - /var/lib/wkup/voice/zfax.conf:12: unknown key", ""},
      {"the log backend of the package",
       [](HealthFacts& f) {
         f.settings.backend = voice::CallBackend::Log;
         f.packageLayout = true;
       },
       HealthStatus::Warning,
       "WKUP WARNING - backend = log in /var/lib/wkup/voice/zfax.conf: calls are only logged, none are placed",
       ""},
      {"the log backend of a source install, tried out",
       [](HealthFacts& f) { f.settings.backend = voice::CallBackend::Log; }, HealthStatus::Ok, "WKUP OK",
       "none are placed"},
      {"calls overdue and no dialer",
       [](HealthFacts& f) {
         f.dialerPid = 0;
         f.jobs = {Job(f.now - 180)};
       },
       HealthStatus::Critical, "WKUP CRITICAL - 1 call waits past its time and no dialer runs", ""},
      {"a call just handed over, the dialer not yet started",
       [](HealthFacts& f) {
         f.dialerPid = 0;
         f.jobs = {Job(f.now - 5)};
       },
       HealthStatus::Ok, "WKUP OK - schedule ran 11:59, 1 waiting", ""},
      {"the dialer cannot register",
       [](HealthFacts& f) {
         f.dialer->engine = voice::DialerState::Engine::Failed;
         f.dialer->reason = "registration refused (403 Forbidden)";
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - the dialer cannot start its call engine: registration refused (403 Forbidden)", ""},
      {"a running dialer that lost its registration",
       [](HealthFacts& f) {
         f.dialer->engine = voice::DialerState::Engine::RegistrationLost;
         f.dialer->since = f.now - 90;
         f.dialer->reason = "not registered: 408 Request Timeout";
         f.jobs = {Job(f.now - 30)};
         f.jobs[0].waiting = "not registered: 408 Request Timeout";
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - the dialer's call engine places no calls: not registered: 408 Request Timeout |",
       "registered since"},
      {"the state of a dialer that ended counts for nothing",
       [](HealthFacts& f) {
         f.dialerPid = 0;
         f.dialer->engine = voice::DialerState::Engine::Failed;
       },
       HealthStatus::Ok, "WKUP OK", ""},
      {"self-service with no dialer",
       [](HealthFacts& f) {
         f.settings.selfService = true;
         f.dialerPid = 0;
       },
       HealthStatus::Warning,
       "WKUP WARNING - self_service = yes and no dialer runs to answer the guests' calls (wkup-dialer.service)",
       ""},
      {"self-service with its dialer", [](HealthFacts& f) { f.settings.selfService = true; }, HealthStatus::Ok,
       "WKUP OK", ""},
      {"calls that wait for a message that cannot be made",
       [](HealthFacts& f) {
         f.jobs = {Job(f.now - 40), Job(f.now - 40, "WKUP1158.zvd", "555-0101")};
         for (voice::CallJob& job : f.jobs) job.waiting = "cannot make the message: cannot start espeak-ng";
         f.jobs[0].name = "ANNA";
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - 2 calls wait: cannot make the message: cannot start espeak-ng (11:58 555-0100 \"ANNA\", "
       "11:58 555-0101)",
       ""},
      {"a full disk, the schedule unable to record its runs",
       [](HealthFacts& f) {
         f.disk->freeBytes = 8192;
         f.tick->ended = f.now - 600;
         f.tick->done = f.tick->ended / 60 * 60;
       },
       HealthStatus::Critical, "WKUP CRITICAL - the disk of /var/lib/wkup is full: 8192 bytes free |",
       "the schedule last ran"},
      {"a full disk and a call not logged",
       [&](HealthFacts& f) {
         f.disk->freeBytes = 0;
         ann(f);
       },
       HealthStatus::Critical,
       "WKUP CRITICAL - the disk of /var/lib/wkup is full: 0 bytes free; 1 due call has no outcome in calls.log, "
       "which cannot grow on a full disk: 07:00",
       ""},
      {"no inodes left", [](HealthFacts& f) { f.disk->inodesLeft = false; }, HealthStatus::Critical,
       "WKUP CRITICAL - the disk of /var/lib/wkup is full: no inodes left", ""},
      {"a disk running low", [](HealthFacts& f) { f.disk->freeBytes = 40 << 20; }, HealthStatus::Warning,
       "WKUP WARNING - the disk of /var/lib/wkup has only 40 MiB free", ""},
      {"a call missed ten minutes ago",
       [](HealthFacts& f) {
         f.callLog = Line(f, 11, 50, "WKUP1150.zvd 555-0100 -- end: missed (16 minutes late) -- \"ANNA\"");
       },
       HealthStatus::Warning, "WKUP WARNING - 1 call missed or failed in the last hour", ""},
      // The minute called again after failures: one call, by its last outcome.
      {"a minute re-run after failures, then answered",
       [](HealthFacts& f) {
         for (int minute = 20; minute < 24; ++minute)
           f.callLog += Line(f, 11, minute,
                             "WKUP1120.zvd 555-0100 -- end: failed (cannot hand the call on: "
                             "No space left on device) -- \"ANNA\"");
         f.callLog += Line(f, 11, 24, "WKUP1120.zvd 555-0100 -- end: answered -- \"ANNA\"");
       },
       HealthStatus::Ok, "WKUP OK - schedule ran 11:59, 0 waiting | waiting=0 done=1 unanswered=0 uncalled=0",
       "failed"},
      {"a minute re-run after failures, never answered",
       [](HealthFacts& f) {
         for (int minute = 20; minute < 24; ++minute)
           f.callLog += Line(f, 11, minute, "WKUP1120.zvd 555-0100 -- end: failed (cannot hand the call on)");
       },
       HealthStatus::Warning, "WKUP WARNING - 1 call missed or failed in the last hour", ""},
      {"a call failed this morning is only counted",
       [](HealthFacts& f) {
         f.callLog = Line(f, 8, 0, "WKUP0800.zvd 555-0100 -- end: failed (503 Service Unavailable)");
       },
       HealthStatus::Ok, "WKUP OK", ""},
      {"more calls in a minute than late_minutes lets the dialer place",
       [](HealthFacts& f) {
         f.settings.channels = 1;
         f.callMinutes.assign(200, 7 * 60);
       },
       HealthStatus::Warning, "WKUP WARNING - at 07:00 ", ""},
      {"calls of a minute placed more than a few minutes late",
       [](HealthFacts& f) {
         f.settings.channels = 4;
         f.callMinutes.assign(60, 7 * 60);
       },
       HealthStatus::Warning, "WKUP WARNING - at 07:00 the last of 60 calls would be placed ", ""},
      {"the same with the log backend, which hands every call on at once",
       [](HealthFacts& f) {
         f.settings.backend = voice::CallBackend::Log;
         f.callMinutes.assign(200, 7 * 60);
       },
       HealthStatus::Ok, "WKUP OK", ""},
      {"the worst state wins",
       [](HealthFacts& f) {
         f.tick->status = 2;
         f.settingsProblem = "user wkup cannot read zfax.conf";
       },
       HealthStatus::Critical, "WKUP CRITICAL - ", ""},
  };
  for (const Case& c : cases) {
    HealthFacts facts = Working();
    c.change(facts);
    HealthReport report = JudgeHealth(facts);
    EXPECT_EQ(report.status, c.status) << c.what << "\n" << report.text;
    EXPECT_EQ(FirstLine(report.text).rfind(c.summary, 0), 0u) << c.what << "\n" << report.text;
    EXPECT_NE(FirstLine(report.text).find(" | waiting="), std::string::npos) << c.what;
    if (*c.never != '\0') {
      EXPECT_EQ(report.text.find(c.never), std::string::npos) << c.what << "\n" << report.text;
    }
  }
}

// 1,000 guests at 07:00, each minute called four times over after
// failures: one call each, by its last outcome.
TEST(HealthTest, AThousandCallsDueAtOneMinuteEachCountedOnce) {
  HealthFacts base = Working();
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    const std::string number = "555-" + std::to_string(1000 + i);
    base.todaysOrders.push_back(OrderOf("GUEST " + std::to_string(i), number, "0700"));
    for (int minute = 0; minute < 4; ++minute)
      lines.push_back(
          Line(base, 7, minute, "WKUP0700.zvd " + number + " -- end: failed (cannot hand the call on)"));
    lines.push_back(Line(base, 7, 4, "WKUP0700.zvd " + number + " -- end: answered"));
  }
  struct Case {
    const char* what;
    std::size_t logged;  // guests whose lines are in calls.log
    HealthStatus status;
    std::string summary, line;
  } cases[] = {
      {"every guest answered at last", 1000, HealthStatus::Ok,
       "WKUP OK - schedule ran 11:59, 0 waiting | waiting=0 done=1000 unanswered=0 uncalled=0",
       "\ndue today by 11:43: 1000 calls, each with an outcome\n"},
      {"one guest never called", 999, HealthStatus::Critical,
       "WKUP CRITICAL - 1 due call has no outcome in calls.log: 07:00 555-1999 \"GUEST 999\" | waiting=0 done=999 "
       "unanswered=0 uncalled=1",
       "\ndue today by 11:43: 1000 calls, 1 with no outcome in calls.log: 07:00 555-1999 \"GUEST 999\"\n"},
      {"nobody called", 0, HealthStatus::Critical,
       "WKUP CRITICAL - 1000 due calls have no outcome in calls.log: 07:00 555-1000 \"GUEST 0\", 07:00 555-1001 "
       "\"GUEST 1\", 07:00 555-1002 \"GUEST 2\" and 997 more | waiting=0 done=0 unanswered=0 uncalled=1000",
       "\"GUEST 19\" and 980 more\n"},
  };
  for (const Case& c : cases) {
    HealthFacts facts = base;
    for (std::size_t i = 0; i < lines.size() && i < 5 * c.logged; ++i) facts.callLog += lines[i];
    HealthReport report = JudgeHealth(facts);
    EXPECT_EQ(report.status, c.status) << c.what;
    EXPECT_EQ(FirstLine(report.text), c.summary) << c.what;
    EXPECT_NE(report.text.find(c.line), std::string::npos) << c.what << "\n" << report.text.substr(0, 4000);
  }
}

// late_minutes at the limits the settings allow: 0 looks for a call two
// minutes after its time, 1440 never on the day itself.
TEST(HealthTest, ACallIsLookedForLateMinutesAfterItsTime) {
  const struct {
    int lateMinutes;
    const char* time;
    HealthStatus status;
    const char* line;
  } cases[] = {
      {0, "1158", HealthStatus::Critical, "\ndue today by 11:58: 1 call, 1 with no outcome"},
      {0, "1159", HealthStatus::Ok, "\ndue today by 11:58: none\n"},
      {15, "1143", HealthStatus::Critical, "\ndue today by 11:43: 1 call, 1 with no outcome"},
      {1440, "0000", HealthStatus::Ok, "\ndue today: none yet\n"},
  };
  for (const auto& c : cases) {
    HealthFacts facts = Working();
    facts.settings.lateMinutes = c.lateMinutes;
    facts.todaysOrders = {OrderOf("ANNA", "555-0100", c.time)};
    HealthReport report = JudgeHealth(facts);
    EXPECT_EQ(report.status, c.status) << c.lateMinutes << " " << c.time << "\n" << report.text;
    EXPECT_NE(report.text.find(c.line), std::string::npos) << report.text;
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

// A call belongs to the day of its wake-up time: the 23:59 call that ends
// after midnight is the day before's, a number is compared as dialled, and
// the last outcome of a call is its own.
TEST(HealthTest, ADaysCallsByTheDayOfTheirWakeUpTime) {
  const std::string log =
      "2026-12-19 07:00:02 WKUP0700.zvd 555-0100 -- end: answered\n"
      "2026-12-20 07:00:02 WKUP0700.zvd 555-0100 -- end: answered -- \"ANNA\"\n"
      "2026-12-20 23:59:01 WKUP2359.zvd 555-0101 -- handed to the dialer as x\n"
      "2026-12-21 00:14:30 WKUP2359.zvd 555-0101 -- end: missed (15 minutes late) -- \"BOB\"\n"
      "2026-12-21 07:00:03 WKUP0700.zvd 555\\x2d0100 -- end: failed (503 Service Unavailable)\n"
      "2026-12-21 07:09:30 WKUP0700.zvd 555 0100 -- end: acknowledged\n"
      "2026-12-21 07:00:04 WKUP0700.zvd 555-0102\n"
      "2026-12-21 07:00:05 WKUP0700.zvd 555-0103 -- attempt 1 of 4: busy (486 Busy Here)\n"
      "2026-12-21 07:00:06 zfax-test 555-0104 -- end: answered\n"
      "2026-12-22 07:00:02 WKUP0700.zvd 555-0105 -- end: answered\n";
  CallsOfDay calls = ReadCallsOfDay(log, CivilDate{2026, 12, 21});
  std::map<std::string, std::string> kinds;
  for (const auto& [name, call] : calls.ended) kinds[name] = call.kind + " " + call.at;
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                       {"WKUP0700.zvd-5550100", "acknowledged 2026-12-21 07:09:30"},
                       {"WKUP0700.zvd-5550102", "logged 2026-12-21 07:00:04"},
                       {"zfax-test-5550104", "answered 2026-12-21 07:00:06"},
                   }));
  using Earlier = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ(calls.earlier, (Earlier{{"WKUP0700.zvd-5550100", "ANNA"}, {"WKUP2359.zvd-5550101", "BOB"}}));
  kinds.clear();
  for (const auto& [name, call] : calls.dayBefore) kinds[name] = call.kind + " " + call.at;
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                       {"WKUP0700.zvd-5550100", "answered 2026-12-20 07:00:02"},
                       {"WKUP2359.zvd-5550101", "missed 2026-12-21 00:14:30"},
                   }));
}

// Just after midnight, the day before's late call missed minutes ago is a
// failure of the last hour, though not a call of today.
TEST(HealthTest, ACallOfTheDayBeforeMissedAfterMidnightWarns) {
  for (int minutesAfter : {20, 75}) {
    SCOPED_TRACE(std::to_string(minutesAfter) + " minutes after midnight");
    HealthFacts facts = Working();
    const std::time_t ended = At(facts, 0, 14);
    facts.now = At(facts, 0, minutesAfter);
    facts.tick = TickRun{facts.now - 20, 0, facts.now / 60 * 60 - 60, ""};
    facts.callLog = Stamp(ended) + " WKUP2359.zvd 555-0101 -- end: missed (15 minutes late) -- \"BOB\"\n";
    HealthReport report = JudgeHealth(facts);
    if (minutesAfter < 60 + 14) {
      EXPECT_EQ(report.status, HealthStatus::Warning) << report.text;
      EXPECT_EQ(FirstLine(report.text).rfind("WKUP WARNING - 1 call missed or failed in the last hour", 0), 0u)
          << report.text;
    } else {
      EXPECT_EQ(report.status, HealthStatus::Ok) << report.text;
    }
  }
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
  // Nothing was due before the schedule's first run: a warning, not a crisis.
  robust::RunOutcome never = Status(dir.Path().string());
  EXPECT_EQ(never.exitCode, 1) << robust::Describe(never);
  EXPECT_EQ(FirstLine(never.out),
            "WKUP WARNING - the schedule has not run yet (is wkup-call.timer enabled?) | "
            "waiting=0 done=0 unanswered=0 uncalled=0")
      << never.out;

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

// A running dialer whose engine lost its registration, as it writes its
// state, and a call it keeps waiting for it, as the spool keeps it: read
// back by the command, critical, the reason named once and the call named.
TEST_F(StatusCommandTest, ARunningDialerThatLostItsRegistrationIsCritical) {
  dir.Install();
  fs::create_directory(dir.Path() / "voice");
  dir.Config((dir.Path() / "voice").string());
  dir.Write("voice/zfax.conf",
            "backend = sip\nsip_uri = sip:{number}@192.0.2.1\naccount = sip:hotel@192.0.2.1\n"
            "registrar = sip:192.0.2.1\n");
  const std::time_t now = std::time(nullptr);
  MakeServiceDir(dir.Path());
  WriteTickRun(TickRunPath(dir.Path()), TickRun{now, 0, now / 60 * 60, ""});
  voice::DialerLock lock(dir.Path());
  ASSERT_TRUE(lock.Take(false));
  const std::string lost = "not registered: 408 Request Timeout";
  voice::PublishDialerState(dir.Path(), {getpid(), voice::DialerState::Engine::Ready, now - 600, "sip", ""});
  robust::RunOutcome registered = Status(dir.Path().string());
  EXPECT_EQ(registered.exitCode, 0) << robust::Describe(registered);
  EXPECT_NE(registered.out.find(", registered since "), std::string::npos) << registered.out;

  voice::PublishDialerState(dir.Path(),
                            {getpid(), voice::DialerState::Engine::RegistrationLost, now - 90, "sip", lost});
  voice::CallJob job;
  job.message = "WKUP0700.zvd";
  job.number = "555-0100";
  job.name = "ANNA";
  job.handed = now - 60;
  job.due = now - 60;
  ASSERT_EQ(voice::AddJob(dir.Path(), job), voice::HandOver::Added);
  job.waiting = lost;
  voice::SaveJob(dir.Path(), job);
  robust::RunOutcome status = Status(dir.Path().string());
  EXPECT_EQ(status.exitCode, 2) << robust::Describe(status);
  EXPECT_EQ(
      FirstLine(status.out).rfind("WKUP CRITICAL - the dialer's call engine places no calls: " + lost + " |", 0),
      0u)
      << status.out;
  EXPECT_EQ(status.out.find("registered since"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\nwaiting: 1; 1 for " + lost + ": 07:00 555-0100 \"ANNA\"\n"), std::string::npos)
      << status.out;
}

// The service's own folder: a file another user put there, or a link, is
// refused as its readers refuse it, with the reason.
TEST_F(StatusCommandTest, AFileOfTheServicesFolderTheServiceDidNotWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  dir.Install();
  fs::create_directory(dir.Path() / "voice");
  dir.Config((dir.Path() / "voice").string());
  dir.Write("voice/zfax.conf", "backend = log\n");
  const std::time_t now = std::time(nullptr);
  const fs::path messages = MakeServiceDir(dir.Path(), "messages");
  WriteTickRun(TickRunPath(dir.Path()), TickRun{now, 0, now / 60 * 60, ""});
  WriteServiceFile(messages / "prompt-1.wav", "RIFF");
  const fs::path service = ServiceDir(dir.Path());
  robust::RunOutcome fine = Status(dir.Path().string());
  EXPECT_EQ(fine.exitCode, 0) << robust::Describe(fine);
  EXPECT_NE(fine.out.find("\nservice: " + service.string() + ", 2 files, each the service's\n"), std::string::npos)
      << fine.out;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::string reason;
  } cases[] = {
      {"another user's file", [](const fs::path& file) { ASSERT_EQ(chown(file.c_str(), 65533, 65534), 0); },
       " belongs to "},
      {"a file the group may write", [](const fs::path& file) { fs::permissions(file, fs::perms(0660)); },
       " is writable by group "},
      {"a link",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink("/etc/passwd", file);
       },
       " is a symbolic link"},
  };
  for (const auto& c : cases) {
    const fs::path file = messages / "prompt-2.wav";
    fs::remove(file);
    WriteServiceFile(file, "RIFF");
    ASSERT_EQ(Status(dir.Path().string()).exitCode, 0) << "the service's own file";
    c.plant(file);
    robust::RunOutcome refused = Status(dir.Path().string());
    EXPECT_EQ(refused.exitCode, 2) << c.what << "\n" << robust::Describe(refused);
    EXPECT_EQ(FirstLine(refused.out)
                  .rfind("WKUP CRITICAL - refused " + file.string() + ": " + file.string() + c.reason, 0),
              0u)
        << c.what << "\n"
        << refused.out;
  }
  // The folder's owner is the service user, whoever runs the check, also
  // before the schedule's first run.
  fs::remove(messages / "prompt-2.wav");
  fs::remove(TickRunPath(dir.Path()));
  for (const fs::path& path : {service, messages, messages / "prompt-1.wav"})
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  robust::RunOutcome first = Status(dir.Path().string());
  EXPECT_EQ(first.exitCode, 1) << robust::Describe(first);
  EXPECT_NE(first.out.find(", readable by user nobody\n"), std::string::npos) << first.out;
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
