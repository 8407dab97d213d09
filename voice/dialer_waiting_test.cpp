// Calls kept from leaving by a cause that passes — an engine that places
// no calls now, a message that cannot be made, a backend that places no
// spooled calls — wait with their reason, cost no attempt, and are placed
// once the cause is gone, or end as missed past late_minutes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "base/small_file.h"
#include "voice/dialer_state.h"
#include "voice/message.h"
#include "voice/service_messages.h"
#include "voice/spool.h"
#include "voice/tests/dialer_test_env.h"

namespace wkup::voice {
namespace {

using ::testing::Contains;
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
using Clock = std::chrono::steady_clock;

const std::string kLost = "the registration of sip:desk@192.0.2.1 is lost since 06:58:00: 408 Request Timeout";

// The directory of a program in PATH, "" when there is none.
fs::path InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(at, end - at)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// PATH for the length of a test.
class PathFor {
 public:
  explicit PathFor(const fs::path& dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", dir.c_str(), 1);
  }
  ~PathFor() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A busy minute through an outage: 40 guests at 20 channels; the
// registration is lost as the 20th call begins and stays lost for 1.5 s,
// so the 20 calls in progress never leave. No attempt is counted, nothing
// is dialled while it is lost, and once it is back every guest is dialled
// and answered once; the dialer says so in dialer.state and the journal,
// one line each way.
TEST_F(DialerTest, AttemptsThatNeverLeftCostNothingAndArePlacedOnceCallsLeaveAgain) {
  constexpr int kGuests = 40, kChannels = 20;
  Configure("channels = " + std::to_string(kChannels) + "\n");
  std::vector<Order> orders;
  for (int i = 0; i < kGuests; ++i) {
    std::string number = "555-" + std::to_string(2000 + i);
    orders.push_back({"GUEST " + std::to_string(i), number, "0700"});
    Spool(number);
  }
  Orders(orders);
  fake->script.callTime = 100ms;
  std::optional<Clock::time_point> lostAt;
  std::vector<DialerState> states;
  int begins = 0, beganWhileLost = 0;
  auto lost = [&] { return lostAt && Clock::now() < *lostAt + 1500ms; };
  fake->script.notReady = [&]() -> std::string {
    if (std::optional<DialerState> state = ReadDialerState(dir))
      if (states.empty() || states.back().engine != state->engine) states.push_back(*state);
    return lost() ? kLost : "";
  };
  fake->script.onBegin = [&](const CallRequest&, int) {
    if (lost()) ++beganWhileLost;
    if (++begins == kChannels) lostAt = Clock::now();
  };
  JournalCapture journal(dir / "journal.txt");
  Dial();
  std::vector<std::string> lines = journal.Lines();
  EXPECT_EQ(beganWhileLost, 0) << "nothing is dialled while no call can leave";
  EXPECT_EQ(fake->begun.size(), static_cast<size_t>(kGuests + kChannels));
  for (int i = 0; i < kGuests; ++i) {
    std::string number = "555-" + std::to_string(2000 + i);
    EXPECT_EQ(Events(number),
              (std::vector<std::string>{"waiting: " + kLost, "attempt 1 of 4: answered (fake)", "end: answered"}))
        << number;
  }
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.find("places no calls") != std::string::npos; }),
      1);
  EXPECT_THAT(lines, Contains("<4>zfax: the call engine places no calls: " + kLost +
                              "; calls wait for it up to late_minutes (15 minutes)"));
  EXPECT_THAT(lines, Contains("<5>zfax: the call engine places calls again"));
  std::vector<DialerState::Engine> seen;
  for (const DialerState& state : states) seen.push_back(state.engine);
  EXPECT_THAT(seen, ElementsAre(DialerState::Engine::Ready, DialerState::Engine::RegistrationLost,
                                DialerState::Engine::Ready));
  for (const DialerState& state : states) {
    if (state.engine == DialerState::Engine::RegistrationLost) {
      EXPECT_EQ(state.reason, kLost);
    }
  }
}

// A call that waits for the engine past late_minutes ends missed with why,
// and reaches on_missed; one within them is placed once it is back.
TEST_F(DialerTest, ACallThatWaitsForTheEnginePastLateMinutesIsMissedWithWhy) {
  std::string program = MissedProgram();
  Configure("late_minutes = 0\non_missed = " + program + " {number} {reason}\n");
  Orders({{"ANNA", "555-0100", "0700"}, {"BERT", "555-0199", "0700"}});
  Spool("555-0100", std::time(nullptr) - 58);  // two seconds left of its minute
  Spool("555-0199", std::time(nullptr) + 3);
  std::optional<Clock::time_point> lostAt;
  fake->script.notReady = [&]() -> std::string { return lostAt && Clock::now() < *lostAt + 3500ms ? kLost : ""; };
  fake->script.onBegin = [&](const CallRequest&, int) {
    if (!lostAt) lostAt = Clock::now();
  };
  Dial();
  const std::string end = "end: missed (1 minute late; " + kLost + ")";
  EXPECT_EQ(Events("555-0100"), (std::vector<std::string>{"waiting: " + kLost, end}));
  EXPECT_EQ(Events("555-0199"),
            (std::vector<std::string>{"waiting: " + kLost, "attempt 1 of 4: answered (fake)", "end: answered"}));
  EXPECT_TRUE(Eventually([&] { return Missed() == "[555-0100]\n[" + end.substr(5) + "]\ndone\n"; })) << Missed();
}

// espeak-ng missing (it is only suggested by the package): the call's
// message cannot be made, so the call waits with that reason — in the
// job, for zfax status and the health check, and once in calls.log — and
// is placed as soon as espeak-ng is installed; never installed, it ends
// missed with the reason past late_minutes.
TEST_F(DialerTest, ACallWhoseMessageCannotBeMadeWaitsAndIsPlacedOnceEspeakIsInstalled) {
  const fs::path espeak = InPath("espeak-ng"), sox = InPath("sox");
  if (espeak.empty() || sox.empty()) GTEST_SKIP() << "espeak-ng and sox are needed";
  const std::string why = "cannot make the message: cannot start espeak-ng: No such file or directory";
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed while the call waits" : "never installed");
    Reset();
    fs::remove_all(dir / "bin");
    fs::remove_all(dir / "service");  // nothing made before
    fs::remove(dir / "voice" / "WKUP0700.zvd");  // no recording: the message is spoken
    fs::create_directories(dir / "bin");
    fs::create_symlink(sox, dir / "bin" / "sox");
    Configure("late_minutes = 0\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100", std::time(nullptr) - (installed ? 0 : 57));
    DialerOptions options = Options();
    options.startRetry = 300ms;  // a message that could not be made is tried again this much later
    std::optional<CallJob> waiting;
    std::thread installer([&] {
      if (!Eventually([&] {
            std::vector<CallJob> jobs = ReadJobs(dir).jobs;
            if (!jobs.empty() && !jobs[0].waiting.empty()) waiting = jobs[0];
            return waiting.has_value() || jobs.empty();
          }))
        return;
      if (installed) fs::create_symlink(espeak, dir / "bin" / "espeak-ng");
    });
    JournalCapture journal(dir / "journal.txt");
    {
      PathFor path(dir / "bin");
      RunDialer(options);
    }
    installer.join();
    std::vector<std::string> lines = journal.Lines();
    ASSERT_TRUE(waiting) << "the job said why it waits";
    EXPECT_EQ(waiting->waiting, why);
    EXPECT_EQ(waiting->started, 0) << "no attempt counted";
    EXPECT_THAT(lines, Contains("<4>zfax: " + why + "; the calls wait and are tried again"));
    if (installed) {
      EXPECT_EQ(Events("555-0100"),
                (std::vector<std::string>{"waiting: " + why, "attempt 1 of 4: answered (fake)", "end: answered"}));
      ASSERT_EQ(fake->requests.size(), 1u);
      EXPECT_EQ(fake->requests[0].message.parent_path(), ServiceMessagesDir(dir));
      EXPECT_GT(Seconds(ReadWavSamples(fake->requests[0].message)), 1.0) << "the guest hears a message";
    } else {
      EXPECT_EQ(Events("555-0100"),
                (std::vector<std::string>{"waiting: " + why, "end: missed (1 minute late; " + why + ")"}));
      EXPECT_TRUE(fake->begun.empty());
    }
  }
}

// A job waiting in the spool when zfax.conf is switched to a backend whose
// calls the dialer does not place: the dialer never takes it for placed;
// it waits, saying why, and ends missed past late_minutes.
TEST_F(DialerTest, ADialerOfABackendThatPlacesNoSpooledCallsLeavesThemWaiting) {
  for (const char* backend : {"log", "asterisk"}) {
    SCOPED_TRACE(backend);
    Reset();
    Write("voice/zfax.conf", std::string("backend = ") + backend + "\nlate_minutes = 0\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100", std::time(nullptr) - 58);
    Dial();
    const std::string why = std::string("cannot start the call engine: backend = ") + backend +
                            " places no spooled calls; they wait for backend = sip";
    EXPECT_EQ(Events("555-0100"),
              (std::vector<std::string>{"waiting: " + why, "end: missed (1 minute late; " + why + ")"}));
    EXPECT_TRUE(fake->begun.empty()) << "the engine given is not asked";
    std::optional<DialerState> state = ReadDialerState(dir);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->engine, DialerState::Engine::Failed);
  }
}

// retries lowered (and the dialer restarted) while a call waits for its
// next attempt: no attempt beyond the new count is placed, and none is
// ever shown as "attempt 3 of 1".
TEST_F(DialerTest, RetriesLoweredWhileACallWaitsEndItWithoutAnotherAttempt) {
  struct Case {
    const char* what;
    int started, ended;
    std::vector<std::string> events;
  } cases[] = {
      {"waiting for its third attempt", 2, 2, {"end: not answered after 2 attempts"}},
      {"its third attempt interrupted",
       3,
       2,
       {"attempt 3 of 3: failed (interrupted: the dialer ended during the call)",
        "end: not answered after 3 attempts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Configure("retries = 0\n");
    Orders({{"ANNA", "555-0100", "0700"}});
    Spool("555-0100");
    CallJob job = ReadJobs(dir).jobs.at(0);
    job.started = c.started;
    job.ended = c.ended;
    job.lastStart = job.next = std::time(nullptr) - 5;
    job.last = "busy (486 Busy Here)";
    SaveJob(dir, job);
    Dial();
    EXPECT_EQ(Events("555-0100"), c.events);
    EXPECT_TRUE(fake->begun.empty());
    for (const std::string& line : Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr(" of 1:")));
  }
}

// A stop signal while espeak-ng makes a message ends espeak-ng and the
// dialer; the job stays with no attempt counted, no file of theirs left.
TEST_F(DialerTest, ASignalWhileAMessageIsMadeEndsItsProgramAndLeavesTheCallWaiting) {
  fs::remove(dir / "voice" / "WKUP0700.zvd");
  Write("bin/espeak-ng", "#!/bin/sh\necho $$ > " + (dir / "espeak.pid").string() + "\nexec sleep 600\n");
  fs::permissions(dir / "bin" / "espeak-ng", fs::perms::owner_all);
  fs::create_directories(dir / "tmp");
  Orders({{"ANNA", "555-0100", "0700"}});
  Spool("555-0100");
  DialerOptions options = Options();
  std::unique_ptr<testing::ForkedChild> dialer;
  {
    PathFor path(dir / "bin");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    dialer = ForkDialer(options);
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir / "espeak.pid") && fs::file_size(dir / "espeak.pid") > 0; }));
  pid_t espeak = std::stoi(Read("espeak.pid"));
  kill(dialer->pid(), SIGTERM);
  int status = dialer->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Eventually([&] { return kill(espeak, 0) != 0; })) << "espeak-ng ended";
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "its working directory removed";
  std::vector<CallJob> left = ReadJobs(dir).jobs;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].started, 0);
}

}  // namespace
}  // namespace wkup::voice
