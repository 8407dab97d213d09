#include "voice/zfax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/small_file.h"
#include "voice/dialer_state.h"
#include "voice/spool.h"
#include "voice/tests/dialer_test_env.h"
#include "voice/tests/fake_engine.h"

#include "voice/call_log.h"
#include "voice/message.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::OrderRecord;
using ::testing::StartsWith;
using testing::VoiceDirTest;
namespace fs = std::filesystem;

const char kStamp[] = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

class ZfaxTest : public VoiceDirTest {
 protected:
  // Runs zfax as if started as voice/zfax from the data directory dir.
  int Run(const std::vector<std::string>& arguments) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = ZfaxMain("voice/zfax", arguments, hooks);
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return status;
  }
  std::string Log() const { return fs::exists(dir / "calls.log") ? Read("calls.log") : ""; }
  std::string out, err;
  ZfaxHooks hooks = [] {
    ZfaxHooks quick;
    quick.idleTime = std::chrono::milliseconds(200);  // a dialer started by zfax ends soon
    return quick;
  }();
};

// Waits until calls.log holds text.
bool AwaitLog(const fs::path& dir, const std::string& text) {
  return testing::Eventually([&] {
    return fs::exists(dir / "calls.log") && ReadSmallFile(dir / "calls.log").find(text) != std::string::npos;
  });
}

TEST_F(ZfaxTest, TheLogBackendWritesAndPrintsOneLine) {
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555 0100"}), 0);
  EXPECT_THAT(Log(), MatchesRegex(std::string(kStamp) + " WKUP0700\\.zvd 555 0100\n"));
  EXPECT_EQ(out, Log());
  EXPECT_EQ(err, "");
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0199"}), 0);
  EXPECT_THAT(Log(), ContainsRegex("0100\n.* WKUP0700\\.zvd 555-0199\n$"));
}

TEST_F(ZfaxTest, TheLogShowsControlBytesEscaped) {
  ASSERT_EQ(Run({"6",
                 "WKUP07\x1b"
                 "0.zvd",
                 "555\r\n\x7f\\;\"@ |$(x)"}),
            0);
  EXPECT_THAT(Log(), MatchesRegex(std::string(kStamp) +
                                  " WKUP07\\\\x1b0\\.zvd 555\\\\x0d\\\\x0a\\\\x7f\\\\x5c;\"@ \\|\\$\\(x\\)\n"));
}

TEST_F(ZfaxTest, BadCommandLinesFailWithOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"6", "WKUP0700.zvd"}, "zfax: usage: zfax 6 WKUPhhmm.zvd NUMBER\n"},
      {{"6", "WKUP0700.zvd", "1", "2"}, "zfax: usage: zfax 6 WKUPhhmm.zvd NUMBER\n"},
      {{"7", "WKUP0700.zvd", "1"}, "zfax: unknown mode \"7\"\n"},
      {{"6", "../WKUP0700.zvd", "1"}, "zfax: refused message file name \"../WKUP0700.zvd\"\n"},
      {{"6", "voice/WKUP0700.zvd", "1"}, "zfax: refused message file name \"voice/WKUP0700.zvd\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments), 1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(Log(), "");
  }
}

TEST_F(ZfaxTest, ASettingsErrorStopsBeforeAnyCall) {
  Write("voice/zfax.conf", "backend = log\nring_seconds = soon\n");
  EXPECT_EQ(Run({"6", "WKUP0700.zvd", "1"}), 1);
  EXPECT_EQ(err, "zfax: " + (dir / "voice" / "zfax.conf").string() +
                     ":2: bad value for \"ring_seconds\" (a whole number from 1 to 600)\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(ZfaxTest, TheAsteriskBackendHandsTheCallOn) {
  Write("voice/zfax.conf", "backend = asterisk\nspool = " + (dir / "spool" / "outgoing").string() + "\n");
  fs::create_directories(dir / "spool" / "outgoing");
  Write("voice/WKUP0700.zvd", WavFile(std::string(1600, '\0')));
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555;0100"}), 0) << err;
  auto entry = fs::directory_iterator(dir / "spool" / "outgoing");
  ASSERT_NE(entry, fs::directory_iterator());
  std::string callFile = Read("spool/outgoing/" + entry->path().filename().string());
  EXPECT_THAT(callFile, ContainsRegex("^Channel: SIP/5550100\n"));
  EXPECT_THAT(callFile, ContainsRegex("\nData: " + (dir / "voice" / "WKUP0700").string() + "&"));
  EXPECT_TRUE(fs::is_symlink(dir / "voice" / "WKUP0700.wav"));
  EXPECT_THAT(Log(), MatchesRegex(std::string(kStamp) + " WKUP0700\\.zvd 555;0100 -- handed to Asterisk as " +
                                  entry->path().filename().string() + "\n"));
}

TEST_F(ZfaxTest, StartedByABareNameItUsesTheDirectoryConfigDatNames) {
  Write("config.dat", (dir / "voice").string() + "/\r\n");
  Write("voice/zfax.conf", "ring_seconds = never\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ZfaxMain("zfax", {"6", "WKUP0700.zvd", "1"}), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("zfax: " + (dir / "voice" / "zfax.conf").string() + ":1: "));
  fs::remove(dir / "config.dat");
  EXPECT_EQ(Run({"6", "WKUP0700.zvd", "1"}), 1) << "started as voice/zfax";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ZfaxMain("zfax", {"6", "WKUP0700.zvd", "1"}), 0) << "no config.dat: the current directory";
  ::testing::internal::GetCapturedStdout();
}

// `dialer` and `test` run in the dialer's program beside zfax, which is
// checked before it is run; one that someone else could have replaced is
// refused with the reason, and nothing runs.
TEST_F(ZfaxTest, ADialerProgramThatCannotBeTrustedIsRefusedWithItsReason) {
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\n");
  Write("lib/zfax-dialer", "#!/bin/sh\ntouch " + (dir / "ran").string() + "\n");
  fs::permissions(dir / "lib", fs::perms::owner_all);
  hooks.installDir = dir / "lib";
  const std::string program = (dir / "lib" / "zfax-dialer").string();
  struct Case {
    fs::perms dirMode, programMode;
    std::string why;
  } cases[] = {
      {fs::perms::owner_all, fs::perms::owner_all | fs::perms::group_write, program + " is writable by group "},
      {fs::perms::owner_all | fs::perms::others_all, fs::perms::owner_all,
       (dir / "lib").string() + " is writable by everyone and is not sticky"},
  };
  for (const Case& c : cases) {
    fs::permissions(dir / "lib", c.dirMode);
    fs::permissions(program, c.programMode);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"test", "555-0100"}, {"dialer", dir.string()}}) {
      SCOPED_TRACE(arguments[0]);
      EXPECT_EQ(Run(arguments), 1);
      EXPECT_THAT(err, StartsWith("zfax: refused " + program + ": " + c.why)) << err;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "ran"));
  // A call handed over stays in the spool when no dialer can be started.
  Write("voice/WKUP0700.zvd", WavFile(std::string(1600, '\0')));
  EXPECT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 1);
  EXPECT_THAT(err, StartsWith("zfax: refused " + program + ": ")) << err;
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

class ZfaxSipTest : public ZfaxTest {
 protected:
  void TearDown() override {
    // A dialer that zfax started ends by itself before the directory goes.
    testing::Eventually([&] { return RunningDialer(dir) == 0; });
    ZfaxTest::TearDown();
  }

  void SetUp() override {
    ZfaxTest::SetUp();
    Write("voice/zfax.conf",
          "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nretries = 2\nlate_minutes = 1440\n");
    Write("wkupinfo.dat", OrderRecord("ANNA", "555-0100", "0700") + OrderRecord("BERT", "5550100", "0700"));
    Write("voice/WKUP0700.zvd", WavFile(std::string(1600, '\0')));
  }
};

TEST_F(ZfaxSipTest, ANumberWithNothingToDialIsNotPlaced) {
  EXPECT_EQ(Run({"6", "WKUP0700.zvd", " ;@.. "}), 1);
  EXPECT_EQ(err, "zfax: no number to dial\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(ZfaxSipTest, TheCallIsHandedToTheDialerWhichPlacesIt) {
  auto fake = std::make_shared<testing::FakeState>();
  fake->script.callTime = std::chrono::milliseconds(1500);
  hooks.engine = testing::FakeEngines(fake);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 0) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "no waiting for the call";
  EXPECT_THAT(out, MatchesRegex(
                       std::string(kStamp) +
                       " WKUP0700\\.zvd 555-0100 -- handed to the dialer as [0-9]{12}-WKUP0700\\.zvd-5550100\n"));
  EXPECT_EQ(err, "");
  int dialer = 0;
  testing::Eventually([&] { return (dialer = RunningDialer(dir)) != 0; });
  ASSERT_GT(dialer, 0);
  EXPECT_NE(getsid(dialer), getsid(0)) << "a session of its own";
  EXPECT_EQ(ReadSmallFile("/proc/" + std::to_string(dialer) + "/comm"),
            ("zfax dialer " + dir.string()).substr(0, 15) + "\n")
      << "named as the dialer in ps";
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(dialer) + "/fd")) {
    std::error_code gone;
    std::string target = fs::read_symlink(fd.path(), gone).string();
    if (gone) continue;
    int number = std::stoi(fd.path().filename().string());
    if (number <= 2) {
      EXPECT_EQ(target, "/dev/null") << number;
    } else if (target != "anon_inode:inotify") {  // its watch on the spool
      EXPECT_EQ(target.rfind(dir.string(), 0), 0u) << number << " " << target << ": only its own files";
    }
  }
  ASSERT_TRUE(AwaitLog(dir, "555-0100 -- end: answered -- \"ANNA\"")) << Log();
  EXPECT_THAT(Log(), ContainsRegex("555-0100 -- attempt 1 of 3: answered \\(fake\\) -- \"ANNA\"\n"));
}

// An engine that cannot start (here: no such interface, as before the
// network is up) keeps the call waiting, up to late_minutes, and the
// dialer says why.
TEST_F(ZfaxSipTest, AnEngineThatCannotStartKeepsTheHandedOverCallWaitingWithTheReason) {
  Write("voice/zfax.conf",
        "backend = sip\nsip_uri = sip:{number}@127.0.0.1\ninterface = zfx-none9\nretries = 2\n"
        "late_minutes = 1440\n");
  EXPECT_EQ(Run({"6", "WKUP0700.zvd", "5550100"}), 0) << err;
  std::optional<DialerState> state;
  testing::Eventually([&] {
    state = ReadDialerState(dir);
    return state && state->engine == DialerState::Engine::Failed;
  });
  ASSERT_TRUE(state && state->engine == DialerState::Engine::Failed);
  EXPECT_EQ(state->reason, "the network interface \"zfx-none9\" does not exist");
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 1u) << "the call waits for the engine";
  int dialer = RunningDialer(dir);
  ASSERT_GT(dialer, 0);
  kill(dialer, SIGTERM);
  testing::Eventually([&] { return RunningDialer(dir) == 0; });
  EXPECT_EQ(RunningDialer(dir), 0);
  EXPECT_THAT(Log(), Not(HasSubstr("end:")));
}

// The same call handed over twice (two call runs for one minute) is one job;
// once it has ended it is not let in again.
TEST_F(ZfaxSipTest, ASecondHandOverOfTheSameCallIsLoggedAndDropped) {
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nlate_minutes = 1440\n");
  auto fake = std::make_shared<testing::FakeState>();
  fake->script.callTime = std::chrono::milliseconds(1500);
  hooks.engine = testing::FakeEngines(fake);
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 0) << err;
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 0) << err;
  EXPECT_THAT(out, MatchesRegex(std::string(kStamp) + " WKUP0700\\.zvd 555-0100 -- handed over again: dropped "
                                                      "\\([0-9]{12}-WKUP0700\\.zvd-5550100 is waiting\\)\n"));
  ASSERT_TRUE(AwaitLog(dir, "555-0100 -- end: answered")) << Log();
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 0) << err;
  EXPECT_THAT(
      out, ContainsRegex("-- handed over again: dropped \\([0-9]{12}-WKUP0700\\.zvd-5550100 ended already\\)\n"));
  ASSERT_TRUE(testing::Eventually([&] { return RunningDialer(dir) == 0; }));
  std::string log = Log();
  size_t attempts = 0;
  for (size_t at = 0; (at = log.find("attempt 1 of", at)) != std::string::npos; ++at) ++attempts;
  EXPECT_EQ(attempts, 1u) << log;
}

// A call that cannot be handed over (here: spool/tmp is no directory; on a
// full disk the job cannot be written) ends as failed in calls.log and on
// on_missed, and zfax fails.
TEST_F(ZfaxSipTest, ACallThatCannotBeHandedOverReachesTheLogAndOnMissed) {
  Write("missed.sh", "#!/bin/sh\nprintf '[%s]' \"$@\" >> " + (dir / "missed.txt").string() + "\n");
  fs::permissions(dir / "missed.sh", fs::perms::owner_all);
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\non_missed = " +
                               (dir / "missed.sh").string() + " {number} {name} {time} {reason}\n");
  fs::create_directories(dir / "spool" / "jobs");
  Write("spool/tmp", "");
  EXPECT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 1);
  EXPECT_THAT(err, MatchesRegex("zfax: cannot use .*spool/tmp: it is not a directory\n"));
  EXPECT_THAT(Log(), MatchesRegex(std::string(kStamp) +
                                  " WKUP0700\\.zvd 555-0100 -- end: failed \\(cannot hand the call on: cannot use "
                                  ".*: it is not a directory\\) -- \"ANNA\"\n"));
  EXPECT_THAT(Read("missed.txt"),
              MatchesRegex("\\[555-0100\\]\\[ANNA\\]\\[07:00\\]\\[failed \\(cannot hand the call on: .*\\)\\]"));
  EXPECT_EQ(RunningDialer(dir), 0);
  // Under systemd the call's unit says which guest was not called, as a warning.
  std::vector<std::string> journal;
  {
    testing::JournalCapture capture(dir / "journal.txt");
    ZfaxMain("voice/zfax", {"6", "WKUP0700.zvd", "555-0100"}, hooks);
    journal = capture.Lines();
  }
  EXPECT_THAT(journal,
              ::testing::Contains(MatchesRegex("<4>zfax: WKUP0700\\.zvd 555-0100 -- end: failed \\(cannot hand "
                                               "the call on: .*\\) -- \"ANNA\"")));
}

TEST_F(ZfaxSipTest, WithThePackageAndSystemdTheCallRunStartsNoDialer) {
  auto fake = std::make_shared<testing::FakeState>();
  hooks.engine = testing::FakeEngines(fake);
  fs::create_directories(dir / "install");
  fs::create_directories(dir / "systemd");
  hooks.installDir = dir / "install";
  hooks.systemdDir = dir / "systemd";
  Write("install/dialer-unit", "wkup-dialer.service\n");
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 0) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(RunningDialer(dir), 0) << "the path unit starts it";
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 1u);

  hooks.systemdDir = dir / "no-systemd";  // installed, but systemd does not run
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 0) << err;
  ASSERT_TRUE(AwaitLog(dir, "555-0100 -- end: answered")) << Log();
}

// The hand-over (any operator's call run) hands over the text, never
// audio: with no recording, nothing is written where the recordings are,
// and the dialer makes the message where only its user writes.
TEST_F(ZfaxSipTest, TheHandOverMakesNoAudioTheDialerMakesTheMessage) {
  fs::remove(dir / "voice" / "WKUP0700.zvd");
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nmessages = nowhere\n");
  auto fake = std::make_shared<testing::FakeState>();
  hooks.engine = testing::FakeEngines(fake);
  ASSERT_EQ(Run({"6", "WKUP0700.zvd", "555-0100"}), 0) << err;
  EXPECT_FALSE(fs::exists(dir / "voice" / "nowhere"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "voice"), fs::directory_iterator()), 1)
      << "zfax.conf alone";
  ASSERT_TRUE(AwaitLog(dir, "555-0100 -- end: ")) << Log();
  EXPECT_THAT(Log(), HasSubstr("555-0100 -- end: answered"));
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(dir / "service" / "messages")) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_GT(Seconds(ReadWavSamples(made[0])), 1.0);
}

}  // namespace
}  // namespace wkup::voice
