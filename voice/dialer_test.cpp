#include "voice/dialer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "base/failure.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "records/live_orders.h"
#include "voice/dialer_lock.h"
#include "voice/dialer_state.h"
#include "voice/on_missed.h"
#include "voice/order_check.h"
#include "voice/spool.h"
#include "voice/tests/dialer_test_env.h"

namespace wkup::voice {
namespace {

using testing::DialerTest;
using ::testing::ElementsAre;
using testing::Eventually;
using testing::FakeState;
using testing::ForkDialer;
using ::testing::HasSubstr;
using testing::JournalCapture;
using testing::Order;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Operator A's call run under umask 022 once made spool/ 2750 and
// dialer.lock 0640: the dialer and every other operator then failed. The
// dialer's own files are the service's: its lock for it alone.
TEST_F(DialerTest, TheSpoolAndTheLogAreTheGroupsAndTheLockTheServicesWhateverTheUmask) {
  Orders({{"ANNA", "555-0100", "0700"}});
  // A shared data directory is set-group-ID: the spool takes the bit on.
  fs::permissions(dir, fs::perms::set_gid, fs::perm_options::add);
  for (mode_t mask : {0022, 0077, 0}) {
    SCOPED_TRACE(mask);
    ForgetCalls();
    fs::remove_all(dir / "service");
    fs::remove(dir / "calls.log");
    mode_t was = umask(mask);
    Spool("555-0100");
    Dial();
    umask(was);
    const std::pair<const char*, mode_t> modes[] = {{"spool", 02770},
                                                    {"spool/jobs", 02770},
                                                    {"spool/tmp", 02770},
                                                    {"service", 02750},
                                                    {"service/dialer.lock", 0600},
                                                    {"service/dialer.state", 0640},
                                                    {"calls.log", 0660}};
    for (const auto& [name, mode] : modes) {
      struct stat info {};
      ASSERT_EQ(lstat((dir / name).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
  }
}

// The password is read by the dialer from password_file, which must be its
// user's alone; zfax.conf, which operators' call runs read, holds none.
TEST_F(DialerTest, ThePasswordComesFromAFileOnlyItsOwnerReads) {
  const fs::path secret = dir / "voice" / "sip.password";
  Configure("account = sip:desk@192.0.2.1\npassword_file = sip.password\n");
  const struct {
    const char* what;
    mode_t mode;
    std::string text;
    std::string failure;  // empty: read
  } cases[] = {
      {"owner only", 0600, "s3cr=t!\n", ""},
      {"without a line end", 0400, "s3cr=t!", ""},
      {"readable by the group", 0640, "s3cr=t!\n", "is readable by others than its owner"},
      {"two lines", 0600, "a\nb\n", "holds more than one line"},
      {"empty", 0600, "", "the password must be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("voice/sip.password", c.text);
    ASSERT_EQ(chmod(secret.c_str(), c.mode), 0);
    EXPECT_TRUE(LoadSettings(dir / "voice").password.empty()) << "the hand-over never reads it";
    if (c.failure.empty()) {
      EXPECT_EQ(LoadDialerSettings(dir / "voice").password, "s3cr=t!");
      continue;
    }
    try {
      LoadDialerSettings(dir / "voice");
      ADD_FAILURE() << "read";
    } catch (const wkup::Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.failure), std::string::npos) << failure.what();
      EXPECT_EQ(std::string(failure.what()).find("s3cr"), std::string::npos) << "the password is never shown";
    }
  }
  fs::remove(secret);
  EXPECT_TRUE(LoadSettings(dir / "voice").password.empty()) << "a call run hands over without the file";
}

TEST_F(DialerTest, PlacesNoMoreCallsAtOnceThanChannelsAllows) {
  for (int channels : {1, 3}) {
    fake = std::make_shared<FakeState>();
    ForgetCalls();  // the same calls again
    fake->script.callTime = 60ms;
    Configure("channels = " + std::to_string(channels) + "\n");
    std::vector<Order> orders;
    for (int i = 0; i < 7; ++i) {
      orders.push_back({"GUEST " + std::to_string(i), "555-010" + std::to_string(i), "0700"});
      Spool("555-010" + std::to_string(i));
    }
    Orders(orders);
    Dial();
    EXPECT_EQ(fake->begun.size(), 7u);
    EXPECT_EQ(fake->mostAtOnce, channels);
    EXPECT_EQ(Events("555-0106"), (std::vector<std::string>{"attempt 1 of 4: answered (fake)", "end: answered"}));
    EXPECT_TRUE(SpoolEmpty());
    fs::remove(dir / "calls.log");
  }
}

TEST_F(DialerTest, LinesNameTheGuestAndAKeyMeansAcknowledged) {
  Orders({{"O'NEIL \"JR\" M\x81LLER", "555-0100", "0700"}});  // code page 437: the name in UTF-8
  Spool("555-0100");
  fake->script.keyPressed = true;
  Dial();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "WKUP0700.zvd 555-0100 -- attempt 1 of 4: answered (fake), key pressed -- \"O'NEIL \\x22JR\\x22 "
            "M\xc3\xbcLLER\"");
  EXPECT_EQ(lines[1], "WKUP0700.zvd 555-0100 -- end: acknowledged -- \"O'NEIL \\x22JR\\x22 M\xc3\xbcLLER\"");
}

// Reason phrases come from the far end: no byte of them that a terminal
// acts on reaches calls.log (and so zfax status), the journal or
// on_missed's {reason}.
TEST_F(DialerTest, FarEndTextIsEscapedBeforeTheLogAndOnMissedSeeIt) {
  std::string program = MissedProgram();
  const std::string hostile = "486 \x1b[31mBusy\x1b]0;owned\x07\r\n\\x";
  const std::string escaped = "486 \\x1b[31mBusy\\x1b]0;owned\\x07\\x0d\\x0a\\x5cx";
  struct Case {
    const char* what;
    bool startFails;
  } cases[] = {{"an attempt's outcome", false}, {"the engine's start", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_shared<FakeState>();
    ForgetCalls();
    fs::remove(dir / "calls.log");
    fs::remove(dir / "missed.txt");
    // An engine that cannot start keeps the call waiting up to late_minutes.
    Configure("retries = 0\nlate_minutes = 0\non_missed = " + program + " {reason}\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    if (c.startFails)
      fake->script.startFailure = hostile;
    else
      fake->script.results["555-0100"] = {{Outcome::Busy, hostile}};
    // A call within its minute is on time; the one waiting for the engine
    // is late a few seconds later.
    Spool("555-0100", std::time(nullptr) - (c.startFails ? 55 : 0));
    JournalCapture journal(dir / "journal.txt");
    Dial();
    for (const std::string& line : journal.Lines()) {
      EXPECT_EQ(line.find_first_of("\x1b\x07\r"), std::string::npos) << line;
      EXPECT_EQ(line.rfind("<", 0), 0u) << "a line of its own: " << line;
    }
    std::string reason = c.startFails ? "missed (1 minute late; cannot start the call engine: " + escaped + ")"
                                      : "not answered after 1 attempt";
    std::vector<std::string> expected{"end: " + reason};
    expected.insert(expected.begin(), c.startFails ? "waiting: cannot start the call engine: " + escaped
                                                   : "attempt 1 of 1: busy (" + escaped + ")");
    EXPECT_EQ(Events("555-0100"), expected);
    EXPECT_EQ(Missed(), "[" + reason + "]\ndone\n");
    std::string log = Read("calls.log");
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(expected.size()));
  }
}

TEST_F(DialerTest, ASnoozedCallIsCalledAgainOnceAfterTheOrderIsLookedAtAgain) {
  struct Case {
    bool deleted;  // the order, deleted during the snooze
    std::vector<std::string> events;
    std::string missed;
  };
  const Case cases[] = {
      {false,
       {"attempt 1 of 1: answered (fake), snoozed", "snoozed: called again at", "attempt 1 of 1: no answer (rang)",
        "end: not answered after 1 attempt"},
       "[555-0100]\n[not answered after 1 attempt]\ndone\n"},
      {true,
       {"attempt 1 of 1: answered (fake), snoozed", "snoozed: called again at",
        "end: cancelled (no live order for this number at 07:00)"},
       ""},
  };
  for (const Case& c : cases) {
    fake = std::make_shared<FakeState>();
    ForgetCalls();
    fs::remove_all(dir / "calls.log");
    fs::remove_all(dir / "missed.txt");
    Configure("retries = 0\nsnooze_minutes = 1\nlate_minutes = 1440\non_missed = " + MissedProgram() +
              " {number} {reason}\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100");
    fake->script.snoozes = {"555-0100"};
    fake->script.results["555-0100"] = {{Outcome::Answered, "fake"}, {Outcome::NoAnswer, "rang"}};
    if (c.deleted)
      fake->script.onBegin = [this](const CallRequest&, int attempt) {
        if (attempt == 1) Orders({{"deleted", "deleted", "0700"}});
      };
    auto started = std::chrono::steady_clock::now();
    DialerOptions options = Options();
    options.snoozeMinute = 1s;
    RunDialer(options);
    std::vector<std::string> events = Events("555-0100");
    ASSERT_EQ(events.size(), c.events.size()) << ::testing::PrintToString(events);
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].rfind(c.events[i], 0), 0u) << events[i];
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "a minute of one second later";
    EXPECT_EQ(fake->begun.size(), c.deleted ? 1u : 2u);
    EXPECT_TRUE(testing::Eventually([&] { return Missed() == c.missed; })) << Missed();
  }
}

TEST_F(DialerTest, RetriesUntilAnAnswerAndCountsTheAttempts) {
  Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}});
  Configure("retries = 2\n");
  fake->script.results["555-0100"] = {{Outcome::Busy, "486 Busy Here"}, {Outcome::Answered, "9 secs"}};
  fake->script.results["555-0199"] = {{Outcome::NoAnswer, "rang 30 s"},
                                      {Outcome::Failed, "503 Service Unavailable"},
                                      {Outcome::NoAnswer, "not acknowledged"}};
  Spool("555-0100");
  Spool("555-0199");
  Dial();
  EXPECT_EQ(Events("555-0100"), (std::vector<std::string>{"attempt 1 of 3: busy (486 Busy Here)",
                                                          "attempt 2 of 3: answered (9 secs)", "end: answered"}));
  EXPECT_EQ(Events("555-0199"),
            (std::vector<std::string>{
                "attempt 1 of 3: no answer (rang 30 s)", "attempt 2 of 3: failed (503 Service Unavailable)",
                "attempt 3 of 3: no answer (not acknowledged)", "end: not acknowledged after 3 attempts"}));
  EXPECT_EQ(fake->begun.size(), 5u);
}

TEST_F(DialerTest, WithoutRetriesOneUnansweredAttemptEndsTheCall) {
  Orders({{"ANNA", "555-0100", "0700"}});
  Configure("retries = 0\n");
  fake->script.results["555-0100"] = {{Outcome::NoAnswer, "rang 30 s"}};
  Spool("555-0100");
  Dial();
  EXPECT_EQ(Events("555-0100"), (std::vector<std::string>{"attempt 1 of 1: no answer (rang 30 s)",
                                                          "end: not answered after 1 attempt"}));
}

TEST_F(DialerTest, AnOrderDeletedOrMovedIsNeverRungAgain) {
  struct Case {
    const char* what;
    Order changed;    // the order after the change
    int changeAfter;  // attempts made before the change
  } cases[] = {
      {"deleted before the first attempt", {"deleted", "deleted", "0700"}, 0},
      {"moved before the first attempt", {"ANNA", "555-0100", "0730"}, 0},
      {"deleted before a retry", {"deleted", "deleted", "0700"}, 1},
      {"moved before a retry", {"ANNA", "555-0100", "0715"}, 1},
      {"number changed before a retry", {"ANNA", "555-0101", "0700"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_shared<FakeState>();
    ForgetCalls();
    fake->script.results["555-0100"] = {{Outcome::Busy, "486 Busy Here"}};
    Orders(
        {{"ANNA", c.changeAfter == 0 ? c.changed.phone : "555-0100", c.changeAfter == 0 ? c.changed.time : "0700"},
         {"BERT", "555-0199", "0700"}});
    fake->script.onBegin = [&](const CallRequest& request, int attempt) {
      if (request.number == "555-0100" && attempt == c.changeAfter)
        Orders({c.changed, {"BERT", "555-0199", "0700"}});
    };
    Spool("555-0100");
    Spool("555-0199");
    Dial();
    EXPECT_EQ(std::count(fake->begun.begin(), fake->begun.end(), "555-0100"), c.changeAfter);
    EXPECT_EQ(std::count(fake->begun.begin(), fake->begun.end(), "555-0199"), 1);
    std::vector<std::string> events = Events("555-0100");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "end: cancelled (no live order for this number at 07:00)");
    EXPECT_FALSE(fs::exists(dir / "missed.txt"));
    fs::remove(dir / "calls.log");
  }
}

// An order dated for another day is not rung; a dated order's call, on its
// last day, ends it as the delete form would, whatever the outcome.
TEST_F(DialerTest, ADatedOrderIsRungOnItsDaysOnlyAndEndsWithItsLastCall) {
  Configure("retries = 0\n");
  const CivilDate today = MessageCallDay("WKUP0700.zvd", std::time(nullptr));
  auto record = [](const std::string& name, const std::string& phone) {
    WakeupRecord bytes{};
    std::memcpy(&bytes, testing::OrderRecord(name, phone, "0700").data(), kRecordSize);
    return bytes;
  };
  AppendOrder(record("ANNA", "555-0100"), OrderPlan::Once(today));
  AppendOrder(record("BERT", "555-0101"), OrderPlan::Once(AddDays(today, 1)));
  AppendOrder(record("CARL", "555-0102"), OrderPlan::Stay(AddDays(today, -2), today));
  AppendOrder(record("DORA", "555-0103"), OrderPlan::Stay(today, AddDays(today, 2), "de"));
  fake->script.results["555-0102"] = {{Outcome::NoAnswer, "rang 30 s"}};
  for (const char* number : {"555-0100", "555-0101", "555-0102", "555-0103"}) Spool(number);
  Dial();
  EXPECT_EQ(std::set<std::string>(fake->begun.begin(), fake->begun.end()),
            (std::set<std::string>{"555-0100", "555-0102", "555-0103"}));
  EXPECT_EQ(Events("555-0101").back(), "end: cancelled (no live order for this number at 07:00)");
  EXPECT_EQ(Events("555-0102").back(), "end: not answered after 1 attempt");
  std::vector<std::string> names;
  for (const LiveOrder& order : ReadLiveOrders()) names.push_back(TrimRight(kNameField.Of(order.record)));
  EXPECT_EQ(names, (std::vector<std::string>{"BERT", "DORA"}));
  // The look before a call gives the order's language; it is found as the
  // number is dialled.
  std::optional<CallOrder> dora = FindLiveOrder("(555) 0103", "WKUP0700.zvd");
  ASSERT_TRUE(dora);
  EXPECT_EQ(dora->name, "DORA");
  EXPECT_EQ(dora->language, "de");
  EXPECT_FALSE(FindLiveOrder("555-0101", "WKUP0700.zvd")) << "tomorrow's";
  // Marked as the delete form marks them, the rest of the record kept.
  const std::string bytes = Read("wkupinfo.dat");
  EXPECT_EQ(bytes.substr(0, kRecordSize), testing::OrderRecord("deleted", "deleted", "0700"));
}

TEST_F(DialerTest, TheNumberIsMatchedTrimmedAndTheTimeAsCapitals) {
  Orders({{"ANNA", "   555 0100   ", "07ab"}});
  Spool("555 0100", std::nullopt, "WKUP07AB.zvd");
  Dial();
  EXPECT_EQ(fake->begun, (std::vector<std::string>{"555 0100"}));
}

// The orders are read as the forms read them: a record file planted as a
// link is refused, and the call fails with that reason instead of ringing.
TEST_F(DialerTest, ARecordFileThatIsALinkFailsTheCallWithItsReason) {
  Write("elsewhere.dat", testing::OrderRecord("ANNA", "555-0100", "0700"));
  fs::create_symlink(dir / "elsewhere.dat", dir / "wkupinfo.dat");
  Configure("retries = 0\n");
  Spool("555-0100");
  Dial();
  EXPECT_TRUE(fake->begun.empty());
  EXPECT_EQ(Events("555-0100"),
            (std::vector<std::string>{
                "end: failed (cannot read the orders: cannot open wkupinfo.dat: it is a symbolic link)"}));
}

// A dialer.lock planted as a link is refused, and nothing is written
// through it; a FIFO planted there does not block the dialer. One planted
// where an earlier release kept it is never followed.
TEST_F(DialerTest, ADialerLockPlantedAsALinkOrAFifoIsRefusedWithItsReason) {
  const std::string orders = testing::OrderRecord("ANNA", "555-0100", "0700");
  Write("wkupinfo.dat", orders);
  Spool("555-0100");
  fs::create_directory(dir / "service");
  fs::permissions(dir / "service", fs::perms(0750));
  const fs::path lock = dir / "service" / "dialer.lock";
  fs::create_symlink("../wkupinfo.dat", lock);
  try {
    Dial();
    ADD_FAILURE() << "the dialer started";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "cannot open " + lock.string() + ": it is a symbolic link");
  }
  EXPECT_EQ(Read("wkupinfo.dat"), orders) << "the orders were not cut";
  EXPECT_EQ(RunningDialer(dir), 0);
  fs::remove(lock);
  ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
  EXPECT_THROW(Dial(), Failure);
  EXPECT_EQ(RunningDialer(dir), 0);
  EXPECT_TRUE(fake->begun.empty());
  fs::remove(lock);
  fs::create_symlink("../wkupinfo.dat", dir / "spool" / "dialer.lock");
  Dial();
  EXPECT_EQ(fake->begun, std::vector<std::string>{"555-0100"});
  EXPECT_EQ(Read("wkupinfo.dat"), orders);
  EXPECT_TRUE(fs::is_symlink(dir / "spool" / "dialer.lock")) << "nobody's lock: left alone";
}

TEST_F(DialerTest, ACallLaterThanLateMinutesIsMissedAndReported) {
  std::string program = MissedProgram();
  Configure("late_minutes = 15\non_missed = " + program + " {number} \"{name} at {time}\" {reason}\n");
  Orders({{"ANNA LEE", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}, {"CARL", "555-0142", "0700"}});
  std::time_t now = std::time(nullptr);
  Spool("555-0100", now - 16 * 60 - 5);
  Spool("555-0199", now - 14 * 60);
  Spool("555-0142", std::nullopt);  // no time of day: placed when handed over
  Dial();
  EXPECT_EQ(fake->begun, (std::vector<std::string>{"555-0199", "555-0142"}));
  EXPECT_EQ(Events("555-0100"), (std::vector<std::string>{"end: missed (16 minutes late)"}));
  EXPECT_EQ(Missed(), "[555-0100]\n[ANNA LEE at 07:00]\n[missed (16 minutes late)]\ndone\n");
}

// Lateness is counted in whole minutes, as the schedule counts the minutes
// it still calls: a minute caught up late_minutes after its time is placed.
TEST_F(DialerTest, ACallIsLateOnlyPastLateMinutesInWholeMinutes) {
  struct Case {
    int lateMinutes;
    std::time_t lateBy;  // seconds after its time when the dialer looks
    bool placed;
  };
  const Case cases[] = {{0, 0, true},    {0, 50, true},   {0, 61, false},
                        {15, 905, true}, {15, 950, true}, {15, 965, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lateMinutes) + " minutes, " + std::to_string(c.lateBy) + " s");
    fake = std::make_shared<FakeState>();
    ForgetCalls();
    Configure("late_minutes = " + std::to_string(c.lateMinutes) + "\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100", std::time(nullptr) - c.lateBy);
    Dial();
    EXPECT_EQ(fake->begun.size(), c.placed ? 1u : 0u);
  }
}

TEST_F(DialerTest, LateMinutesZeroStillPlacesACallOnTime) {
  Configure("late_minutes = 0\n");
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100", std::time(nullptr) + 30);
  Dial();
  EXPECT_EQ(fake->begun.size(), 1u);
}

TEST_F(DialerTest, OnMissedRunsOnceWithWholeArguments) {
  std::string program = MissedProgram();
  Configure("retries = 1\non_missed = " + program + " --to desk {name} x{number}y \"{reason}\" {time}\n");
  Orders({{"MARY 'Q' \"X\" $(id)", "555 0100;x", "0700"}, {"BERT", "555-0199", "0700"}});
  fake->script.results["555 0100;x"] = {{Outcome::Busy, "486 Busy Here"}, {Outcome::NoAnswer, "rang 30 s"}};
  Spool("555 0100;x");
  Spool("555-0199");
  Dial();
  EXPECT_EQ(
      Missed(),
      "[--to]\n[desk]\n[MARY 'Q' \"X\" $(id)]\n[x555 0100;xy]\n[not answered after 2 attempts]\n[07:00]\ndone\n");
}

TEST_F(DialerTest, AnEngineThatCannotStartIsStartedAgainAndItsCallsWait) {
  fake->script.startFailure = "cannot reach the registrar";
  fake->script.failingStarts = 3;
  Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}});
  Spool("555-0100");
  Spool("555-0199");
  DialerOptions options = Options();
  options.startRetry = 50ms;
  RunDialer(options);
  EXPECT_EQ(fake->starts, 4);
  for (const char* number : {"555-0100", "555-0199"})
    EXPECT_EQ(Events(number),
              (std::vector<std::string>{"waiting: cannot start the call engine: cannot reach the registrar",
                                        "attempt 1 of 4: answered (fake)", "end: answered"}))
        << "the reason logged once";
  std::optional<DialerState> state = ReadDialerState(dir);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->engine, DialerState::Engine::Ready);
  EXPECT_EQ(state->pid, getpid());
}

TEST_F(DialerTest, CallsWaitingForAnEngineThatNeverStartsEndMissedWithItsReason) {
  std::string program = MissedProgram();
  Configure("late_minutes = 1\non_missed = " + program + " {number} {reason}\n");
  fake->script.startFailure = "registration refused (403 Forbidden)";
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100", std::time(nullptr) - 118);  // a second or two of late_minutes left
  DialerOptions options = Options();
  options.startRetry = 50ms;
  std::optional<DialerState> seen;
  std::thread watch([&] {
    for (int i = 0; i < 200 && !seen; ++i, std::this_thread::sleep_for(10ms)) {
      std::optional<DialerState> state = ReadDialerState(dir);
      if (state && state->engine == DialerState::Engine::Failed) seen = state;
    }
  });
  RunDialer(options);
  watch.join();
  EXPECT_TRUE(fake->begun.empty());
  EXPECT_GE(fake->starts, 2) << "started again while the call could wait";
  std::string end =
      "end: missed (2 minutes late; cannot start the call engine: registration refused (403 Forbidden))";
  EXPECT_EQ(Events("555-0100"),
            (std::vector<std::string>{
                "waiting: cannot start the call engine: registration refused (403 Forbidden)", end}));
  EXPECT_EQ(Missed(), "[555-0100]\n[" + end.substr(5) + "]\ndone\n");
  ASSERT_TRUE(seen) << "the dialer says that its engine did not start";
  EXPECT_EQ(seen->reason, "registration refused (403 Forbidden)");
  EXPECT_TRUE(SpoolEmpty());
}

TEST_F(DialerTest, FinalOutcomesGoToTheJournalWithTheirPriority) {
  Configure("retries = 0\nlate_minutes = 15\n");
  Orders({{"ANNA", "555-0100", "0700"}, {"B\x8eRT", "555-0101", "0700"}, {"CARL", "555-0102", "0700"}});
  fake->script.results["555-0101"] = {{Outcome::Busy, "486 Busy Here"}};
  Spool("555-0100");
  Spool("555-0101");
  Spool("555-0102", std::time(nullptr) - 16 * 60);
  Spool("555-0103");  // no order
  JournalCapture journal(dir / "journal.txt");
  Dial();
  EXPECT_THAT(journal.Lines(),
              ::testing::UnorderedElementsAre(
                  "<6>zfax: WKUP0700.zvd 555-0100 -- end: answered -- \"ANNA\"",
                  "<4>zfax: WKUP0700.zvd 555-0101 -- end: not answered after 1 attempt -- \"B\xc3\x84RT\"",
                  "<4>zfax: WKUP0700.zvd 555-0102 -- end: missed (16 minutes late) -- \"CARL\"",
                  "<5>zfax: WKUP0700.zvd 555-0103 -- end: cancelled (no live order for this number at 07:00)"));
}

TEST_F(DialerTest, AnEngineThatCannotStartIsAnErrorInTheJournal) {
  Configure("late_minutes = 0\n");
  fake->script.startFailure = "registration refused (403 Forbidden)";
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100", std::time(nullptr) - 55);  // on time for a few seconds more
  DialerOptions options = Options();
  options.startRetry = 5s;
  JournalCapture journal(dir / "journal.txt");
  RunDialer(options);
  EXPECT_THAT(
      journal.Lines(),
      ElementsAre("<3>zfax: cannot start the call engine: registration refused (403 Forbidden); calls wait "
                  "for it up to late_minutes (0 minutes)",
                  HasSubstr("<3>zfax: WKUP0700.zvd 555-0100 -- end: missed (")));
}

TEST_F(DialerTest, AFailingOnMissedProgramIsLogged) {
  Configure("on_missed = /bin/false\nretries = 0\n");
  fake->script.results["555-0100"] = {{Outcome::Busy, "486 Busy Here"}};
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  Dial();
  EXPECT_EQ(Events("555-0100").back(), "on_missed: /bin/false exited with status 1");
}

TEST_F(DialerTest, ALogThatCannotBeWrittenChangesNothingAboutTheCall) {
  fs::create_directory(dir / "calls.log");
  Configure("retries = 1\n");
  fake->script.results["555-0100"] = {{Outcome::Busy, "486 Busy Here"}};
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  ::testing::internal::CaptureStderr();
  Dial();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake->begun.size(), 2u) << "retried as if logged";
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(MissedCommandTest, PlaceholdersFillArgumentsWithoutSplittingOrJoining) {
  EXPECT_EQ(MissedCommand({"notify", "{number}", "{name}{name}", "", "{reason}", "{unknown}", "{time"}, "555 0100",
                          "A B", "07:00", "busy {name}"),
            (std::vector<std::string>{"notify", "555 0100", "A BA B", "", "busy {name}", "{unknown}", "{time"}));
}

// The dialer never looks on a timer here (an hour between two looks, with
// a watch on the spool or without one): a job
// is begun because its arrival woke the dialer, while it was idle and while
// a call rang, with an engine that wakes on the spool's notice and with one
// that cannot.
TEST_F(DialerTest, AJobIsBegunAsSoonAsItIsHandedOver) {
  for (bool engineWakes : {true, false}) {
    SCOPED_TRACE(engineWakes ? "the engine wakes" : "the engine is polled");
    ForgetCalls();
    fs::remove(dir / "journal");
    fake = std::make_shared<FakeState>();
    fake->script.wakes = engineWakes;
    fake->script.hang = true;
    fake->script.journal = dir / "journal";
    Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}});
    DialerOptions options = Options();
    options.untilIdle = false;
    options.longestWait = options.unwatchedLook = 1h;
    auto dialer = ForkDialer(options);
    ASSERT_TRUE(Eventually([&] { return RunningDialer(dir) == dialer->pid(); }));
    Spool("555-0100");
    ASSERT_TRUE(Eventually([&] { return testing::ReadJournal(dir / "journal").size() == 1; })) << "while idle";
    Spool("555-0199");
    ASSERT_TRUE(Eventually([&] { return testing::ReadJournal(dir / "journal").size() == 2; })) << "while ringing";
    kill(dialer->pid(), SIGTERM);
    EXPECT_EQ(dialer->Wait(), 0);
  }
}

// A dialer that answers calls to the account stays while idle: a guest may
// call at any time. Without self-service the same dialer ends.
TEST_F(DialerTest, ADialerThatAnswersCallsToTheAccountDoesNotEndWhenIdle) {
  for (bool selfService : {false, true}) {
    SCOPED_TRACE(selfService ? "self-service" : "no self-service");
    Configure(selfService ? "account = sip:desk@192.0.2.1\nregistrar = sip:192.0.2.1\nself_service = "
                            "yes\nself_service_numbers = 100-199\n"
                          : "");
    auto dialer = ForkDialer(Options());  // ends after 200 ms idle
    ASSERT_TRUE(Eventually([&] { return RunningDialer(dir) == dialer->pid(); }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(RunningDialer(dir), selfService ? dialer->pid() : 0);
    kill(dialer->pid(), SIGTERM);
    EXPECT_EQ(dialer->Wait(), 0);
  }
}

TEST_F(DialerTest, ADialerKilledMidCallIsTakenOverWithoutACallPlacedTwice) {
  Configure("channels = 1\nretries = 1\n");
  Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}, {"CARL", "555-0142", "0700"}});
  for (const char* number : {"555-0100", "555-0199", "555-0142"}) Spool(number);
  fake->script.hang = true;
  fake->script.journal = dir / "journal";
  auto crashed = ForkDialer(Options());
  ASSERT_TRUE(Eventually([&] { return testing::ReadJournal(dir / "journal").size() == 1; }));
  EXPECT_EQ(RunningDialer(dir), crashed->pid());
  kill(crashed->pid(), SIGKILL);
  crashed->Wait();
  EXPECT_EQ(RunningDialer(dir), 0);

  fake = std::make_shared<FakeState>();
  fake->script.journal = dir / "journal";
  Dial();
  auto journal = testing::ReadJournal(dir / "journal");
  std::map<std::string, int> calls;
  for (const auto& [pid, number] : journal) ++calls[number];
  EXPECT_EQ(calls, (std::map<std::string, int>{{"555-0100", 2}, {"555-0199", 1}, {"555-0142", 1}}));
  EXPECT_EQ(Events("555-0100"),
            (std::vector<std::string>{"attempt 1 of 2: failed (interrupted: the dialer ended during the call)",
                                      "attempt 2 of 2: answered (fake)", "end: answered"}));
  EXPECT_EQ(Events("555-0199"), (std::vector<std::string>{"attempt 1 of 2: answered (fake)", "end: answered"}));
}

TEST_F(DialerTest, AnInterruptedLastAttemptEndsTheCall) {
  Configure("retries = 0\n");
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  CallJob job = ReadJobs(dir).jobs.at(0);
  job.started = 1;
  job.lastStart = std::time(nullptr) - 5;
  job.name = "ANNA";
  SaveJob(dir, job);
  Dial();
  EXPECT_TRUE(fake->begun.empty());
  EXPECT_EQ(Events("555-0100"),
            (std::vector<std::string>{"attempt 1 of 1: failed (interrupted: the dialer ended during the call)",
                                      "end: not answered after 1 attempt"}));
}

// What a power cut may leave of a job whose call ended, since leaving
// spool/jobs is not flushed: the job, begun, beside the record of its end
// in service/done. It is dropped, never placed again.
TEST_F(DialerTest, ABegunJobLeftBesideTheRecordOfItsEndIsDroppedUnplaced) {
  Configure("retries = 2\n");
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  CallJob job = ReadJobs(dir).jobs.at(0);
  job.started = 1;
  job.lastStart = std::time(nullptr) - 5;
  job.name = "ANNA";
  SaveJob(dir, job);
  WriteServiceFile(MakeServiceDir(dir, "done") / (job.id + ".job"), JobText(job));
  Dial();
  EXPECT_TRUE(fake->begun.empty());
  EXPECT_EQ(Events("555-0100"),
            (std::vector<std::string>{"handed over again: dropped (" + job.id + " ended already)"}));
  EXPECT_TRUE(ReadJobs(dir).jobs.empty());
}

TEST_F(DialerTest, OnlyOneOfTwoDialersStartedAtOnceDials) {
  std::vector<Order> orders;
  for (int i = 0; i < 6; ++i) {
    orders.push_back({"GUEST", "555-01" + std::to_string(10 + i), "0700"});
    Spool("555-01" + std::to_string(10 + i));
  }
  Orders(orders);
  fake->script.journal = dir / "journal";
  fake->script.callTime = 50ms;
  DialerOptions options = Options();
  auto first = ForkDialer(options);
  auto second = ForkDialer(options);
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(second->Wait(), 0);
  auto journal = testing::ReadJournal(dir / "journal");
  ASSERT_EQ(journal.size(), 6u);
  std::set<int> dialers;
  std::set<std::string> numbers;
  for (const auto& [pid, number] : journal) {
    dialers.insert(pid);
    numbers.insert(number);
  }
  EXPECT_EQ(dialers.size(), 1u);
  EXPECT_EQ(numbers.size(), 6u);
}

// A dialer that is not to wait gives up at once on a lock another dialer
// holds, and waits out another process's moment's test of it.
TEST_F(DialerTest, TheLockIsGivenUpAtOnceOnlyToADialer) {
  DialerLock first(dir), second(dir);
  ASSERT_TRUE(first.Take(false));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Take(false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  first.Release();
  int test = open(DialerLockPath(dir).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(test, LOCK_SH), 0);  // RunningDialer's look
  std::thread done([test] {
    std::this_thread::sleep_for(300ms);
    close(test);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(second.Take(false));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  done.join();
  EXPECT_EQ(RunningDialer(dir), getpid());
}

// Only the service user can open the dialer's lock, so nobody else can
// hold it. An operator still finds the running dialer: by the pid its
// dialer.state gives, while the process that wrote it runs (a pid used
// again by another process is no dialer).
TEST_F(DialerTest, AnOperatorWhoCannotOpenTheLockFindsTheDialerByItsState) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be an operator";
  const gid_t group = testing::ShareWithOperators(dir);
  DialerOptions options = Options();
  options.untilIdle = false;
  auto dialer = ForkDialer(options);
  ASSERT_TRUE(Eventually([&] { return RunningDialer(dir) == dialer->pid(); }));
  ASSERT_TRUE(Eventually([&] { return ReadDialerState(dir) && ReadDialerState(dir)->pid == dialer->pid(); }));
  const pid_t pid = dialer->pid();
  EXPECT_EQ(testing::AsOperator(group,
                                [&] {
                                  int fd = open(DialerLockPath(dir).c_str(), O_RDONLY | O_CLOEXEC);
                                  if (fd >= 0 || errno != EACCES) return 1;
                                  return RunningDialer(dir) == pid ? 0 : 2;
                                }),
            0);
  kill(pid, SIGKILL);
  dialer->Wait();
  EXPECT_EQ(RunningDialer(dir), 0);
  EXPECT_EQ(testing::AsOperator(group, [&] { return RunningDialer(dir); }), 0) << "its state outlives it";
  // A state that names a running process which started otherwise: not the dialer's.
  DialerState state = *ReadDialerState(dir);
  state.pid = getpid();
  PublishDialerState(dir, state);
  EXPECT_EQ(testing::AsOperator(group, [&] { return RunningDialer(dir); }), 0);
  state.process = ProcessStart(getpid());
  ASSERT_FALSE(state.process.empty());
  PublishDialerState(dir, state);
  EXPECT_EQ(testing::AsOperator(group, [&] { return RunningDialer(dir) == getppid() ? 0 : 1; }), 0);
}

// The dialer is the service user's: another user's call run hands over and
// starts none (it could not take the service's folder); the job waits for
// the service's own dialer.
TEST_F(DialerTest, AnOperatorsHandOverStartsNoDialerOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be an operator";
  const gid_t group = testing::ShareWithOperators(dir);
  Orders({{"ANNA", "555-0100", "0700"}});
  MakeServiceDir(dir);
  Spool("555-0100");
  fake->script.journal = dir / "journal";
  EXPECT_EQ(testing::AsOperator(group,
                                [&] {
                                  StartDialer(Options());
                                  return 0;
                                }),
            0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(RunningDialer(dir), 0);
  EXPECT_FALSE(fs::exists(dir / "journal")) << "nobody dialled";
  StartDialer(Options());
  EXPECT_TRUE(Eventually([&] { return SpoolEmpty() && RunningDialer(dir) == 0; }));
  EXPECT_EQ(Events("555-0100"), (std::vector<std::string>{"attempt 1 of 4: answered (fake)", "end: answered"}));
}

// An earlier release's dialer, on its lock in the spool, still places its
// calls: a dialer of this release never runs beside it. It ends at once
// when it is not to wait, waits for it when it is, and removes the old lock
// once it holds it. A lock there of anyone else is no dialer's.
TEST_F(DialerTest, ADialerOfAnEarlierReleaseIsNeverDoubled) {
  MakeSpool(dir);
  const fs::path old = OldDialerLockPath(dir);
  int held = open(old.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_EQ(write(held, "4242\n", 5), 5);
  EXPECT_EQ(RunningDialer(dir), 4242);
  {
    DialerLock lock(dir);
    EXPECT_FALSE(lock.Take(false));
  }
  DialerLock lock(dir);
  std::thread ends([held] {
    std::this_thread::sleep_for(300ms);
    close(held);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(lock.Take(true));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  ends.join();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(RunningDialer(dir), getpid());
  lock.Release();
  if (geteuid() != 0) return;
  held = open(old.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_EQ(fchown(held, testing::kOperator, testing::kOperator), 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(RunningDialer(dir), 0) << "an operator's file";
  EXPECT_TRUE(lock.Take(false));
  EXPECT_TRUE(fs::exists(old)) << "left to root";
  close(held);
}

TEST_F(DialerTest, HandOversToDialersThatEndAtOnceAreAllPlaced) {
  // Dialers that end as soon as the spool looks empty, and hand-overs at
  // every moment of their ending.
  DialerOptions options = Options();
  options.idleTime = 0ms;
  fake->script.callTime = 0ms;
  std::vector<Order> orders;
  for (int i = 0; i < 40; ++i) orders.push_back({"GUEST", "555-" + std::to_string(1000 + i), "0700"});
  Orders(orders);
  for (int i = 0; i < 40; ++i) {
    Spool("555-" + std::to_string(1000 + i));
    StartDialer(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
  }
  EXPECT_TRUE(Eventually([&] { return SpoolEmpty() && RunningDialer(dir) == 0; })) << "a job was left";
  int ended = 0;
  for (const std::string& line : Lines()) ended += line.find(" -- end: answered") != std::string::npos;
  EXPECT_EQ(ended, 40);
}

TEST_F(DialerTest, ASignalEndsTheDialerItsCallsAndItsPrograms) {
  // 555-0100 is busy once and has no retry: on_missed runs and never ends.
  Write("missed.sh", "#!/bin/sh\necho $$ > " + (dir / "missed.pid").string() + "\nexec sleep 600\n");
  fs::permissions(dir / "missed.sh", fs::perms::owner_all);
  Configure("retries = 0\nchannels = 1\non_missed = " + (dir / "missed.sh").string() + "\n");
  Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}});
  Spool("555-0100");
  Spool("555-0199");
  fake->script.results["555-0100"] = {{Outcome::Busy, "486 Busy Here"}};
  fake->script.callTime = 0ms;
  fake->script.onBegin = [&](const CallRequest& request, int) {
    if (request.number == "555-0199") fake->script.hang = true;
  };
  fake->script.journal = dir / "journal";
  DialerOptions options = Options();
  testing::ForkedChild dialer([&] {
    CatchStopSignals();
    RunDialer(options);
    return fake->stopped ? 0 : 3;
  });
  ASSERT_TRUE(Eventually([&] {
    return testing::ReadJournal(dir / "journal").size() == 2 && fs::exists(dir / "missed.pid") &&
           fs::file_size(dir / "missed.pid") > 0;
  }));
  pid_t missed = std::stoi(Read("missed.pid"));
  kill(dialer.pid(), SIGTERM);
  int status = dialer.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the engine was stopped: " << status;
  EXPECT_NE(kill(missed, 0), 0) << "on_missed was ended";
  std::vector<CallJob> left = ReadJobs(dir).jobs;
  ASSERT_EQ(left.size(), 1u) << "the call in progress stays for the next dialer";
  EXPECT_EQ(left[0].number, "555-0199");
  EXPECT_EQ(left[0].started, 1);
}

}  // namespace
}  // namespace wkup::voice
