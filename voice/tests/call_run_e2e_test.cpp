// The whole way from the call run (wkup WKUP0700 CALL) through zfax's
// hand-over to the dialer, with the scripted engine in the dialer.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

#include "base/small_file.h"
#include "base/subprocess.h"
#include "voice/dialer.h"
#include "voice/message.h"
#include "voice/spool.h"
#include "voice/tests/fake_engine.h"
#include "voice/tests/sip_test_net.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::Eventually;
using testing::OrderRecord;
using testing::VoiceDirTest;
namespace fs = std::filesystem;

constexpr int kGuests = 100;
constexpr int kExitSkip = 77;

std::string Number(int guest) { return "555-" + std::to_string(1000 + guest); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CallRunE2eTest : public VoiceDirTest {
 protected:
  void SetUp() override {
    VoiceDirTest::SetUp();
    if (!fs::exists(Wkup())) GTEST_SKIP() << "wkup is not built";
  }

  static fs::path Wkup() { return fs::path(WKUP_TOP_BUILD_DIR) / "app" / "wkup"; }

  // A data directory data with kGuests orders due at 07:00 and one at 07:01,
  // its voice directory voice (zfax with the scripted engine, the message
  // made) and zfax.conf with extra.
  void MakeDataDir(const fs::path& data, const fs::path& voice, const std::string& extra) {
    fs::create_directories(voice);
    fs::create_symlink(WKUP_FAKE_ENGINE_ZFAX, voice / "zfax");
    WriteSmallFile(voice / "zfax.conf",
                   "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nlate_minutes = 1440\n" + extra);
    WriteSmallFile(voice / "WKUP0700.zvd", WavFile(std::string(1600, '\0')));
    std::string records;
    for (int guest = 0; guest < kGuests; ++guest)
      records += OrderRecord("GUEST " + std::to_string(guest), Number(guest), "0700");
    records += OrderRecord("LATER", "555-0001", "0701");
    WriteSmallFile(data / "wkupinfo.dat", records);
    WriteSmallFile(data / "config.dat", voice.string() + "/\r\n");
    ASSERT_TRUE(testing::InstallPictures(fs::path(WKUP_TOP_BUILD_DIR) / "images", data));
  }

  // A call run in data, started (not waited for), with environment set
  // over this process's.
  static std::unique_ptr<Subprocess> StartCallRun(const fs::path& data,
                                                  const std::vector<std::string>& environment = {}) {
    SubprocessOptions options;
    options.environment = environment;
    return std::make_unique<Subprocess>(
        std::vector<std::string>{"/usr/bin/env", "-C", data.string(), Wkup().string(), "WKUP0700", "CALL"},
        options);
  }
};

// Two call runs for the same minute at once (a cron line beside the timer,
// a run by hand): every guest is rung exactly once, and every second
// hand-over is in calls.log as dropped.
TEST_F(CallRunE2eTest, TwoCallRunsForOneMinuteAtOnceCallEveryGuestOnce) {
  MakeDataDir(dir, dir / "voice", "channels = 20\n");
  setenv("WKUP_FAKE_JOURNAL", (dir / "journal").c_str(), 1);
  auto first = StartCallRun(dir);
  auto second = StartCallRun(dir);
  std::string output = first->ReadAll() + second->ReadAll();
  EXPECT_EQ(first->Wait(), 0) << output;
  EXPECT_EQ(second->Wait(), 0) << output;
  ASSERT_TRUE(Eventually([&] { return ReadJobs(dir).jobs.empty() && RunningDialer(dir) == 0; }));
  unsetenv("WKUP_FAKE_JOURNAL");

  std::map<std::string, int> rung;
  for (const auto& [pid, number] : testing::ReadJournal(dir / "journal")) ++rung[number];
  std::map<std::string, int> once;
  for (int guest = 0; guest < kGuests; ++guest) once[Number(guest)] = 1;
  EXPECT_EQ(rung, once);
  int handed = 0, dropped = 0, answered = 0;
  for (const std::string& line : Lines(Read("calls.log"))) {
    handed += line.find(" -- handed to the dialer as ") != std::string::npos;
    dropped += line.find(" -- handed over again: dropped (") != std::string::npos;
    answered += line.find(" -- end: answered") != std::string::npos;
  }
  // Of the two hand-overs of a call one is dropped: by zfax, or, when it
  // came just as the call ended, by the dialer after it was handed over.
  EXPECT_GE(handed, kGuests);
  EXPECT_EQ(dropped, kGuests);
  EXPECT_EQ(answered, kGuests);
}

// espeak-ng removed (the package only suggests it): the call run hands
// every call over all the same, for the hand-over makes no audio; each
// call waits for its message, saying why (calls.log once, zfax status);
// once espeak-ng is installed again the same calls are placed, each once.
TEST_F(CallRunE2eTest, WithoutEspeakTheCallsWaitAndArePlacedOnceItIsInstalled) {
  std::string espeak, sox;
  for (const fs::path bin : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (espeak.empty() && access((bin / "espeak-ng").c_str(), X_OK) == 0) espeak = bin / "espeak-ng";
    if (sox.empty() && access((bin / "sox").c_str(), X_OK) == 0) sox = bin / "sox";
  }
  if (espeak.empty() || sox.empty()) GTEST_SKIP() << "espeak-ng and sox are needed";
  MakeDataDir(dir, dir / "voice", "channels = 20\n");
  fs::remove(dir / "voice" / "WKUP0700.zvd");  // no recording: every message is spoken
  fs::create_directories(dir / "bin");
  fs::create_symlink(sox, dir / "bin" / "sox");
  setenv("WKUP_FAKE_JOURNAL", (dir / "journal").c_str(), 1);
  auto run = StartCallRun(dir, {"PATH=" + (dir / "bin").string()});
  std::string output = run->ReadAll();
  EXPECT_EQ(run->Wait(), 0) << output;
  unsetenv("WKUP_FAKE_JOURNAL");
  const std::string why = "cannot make the message: cannot start espeak-ng: No such file or directory";
  ASSERT_TRUE(Eventually([&] {
    std::vector<CallJob> jobs = ReadJobs(dir).jobs;
    return jobs.size() == static_cast<size_t>(kGuests) &&
           std::all_of(jobs.begin(), jobs.end(), [&](const CallJob& job) { return job.waiting == why; });
  }));
  Subprocess status({(dir / "voice" / "zfax").string(), "status", dir.string()});
  std::string shown = status.ReadAll();
  status.Wait();
  EXPECT_THAT(shown, ::testing::HasSubstr(Number(0) + " \"GUEST 0\" -- attempt 1 waiting: " + why + "\n"));
  EXPECT_TRUE(testing::ReadJournal(dir / "journal").empty()) << "nobody rung without a message";

  fs::create_symlink(espeak, dir / "bin" / "espeak-ng");
  ASSERT_TRUE(Eventually([&] { return ReadJobs(dir).jobs.empty() && RunningDialer(dir) == 0; }));
  std::map<std::string, int> rung;
  for (const auto& [pid, number] : testing::ReadJournal(dir / "journal")) ++rung[number];
  std::map<std::string, int> once;
  for (int guest = 0; guest < kGuests; ++guest) once[Number(guest)] = 1;
  EXPECT_EQ(rung, once);
  int waiting = 0, answered = 0;
  for (const std::string& line : Lines(Read("calls.log"))) {
    waiting += line.find(" -- waiting: " + why) != std::string::npos;
    answered += line.find(" -- attempt 1 of 4: answered (fake)") != std::string::npos;
  }
  EXPECT_EQ(waiting, kGuests) << "said once for each call";
  EXPECT_EQ(answered, kGuests);
}

// The data directory's disk is full: no job can be written, yet every due
// guest reaches the desk through on_missed, and calls.log has the line of
// each call as far as it can still take lines.
TEST_F(CallRunE2eTest, WithTheDataDiskFullEveryGuestIsReported) {
  fs::path data = dir / "data";
  fs::create_directories(data);
  Write("missed.sh", "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> " + (dir / "missed.txt").string() + "\n");
  fs::permissions(dir / "missed.sh", fs::perms::owner_all);
  testing::ForkedChild child([&] {
    // A small tmpfs of its own as the data directory, in a mount namespace
    // that ends with this process.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
      return kExitSkip;
    MakeDataDir(data, dir / "voice", "on_missed = " + (dir / "missed.sh").string() + " {number} {reason}\n");
    WriteSmallFile(data / "calls.log", "\n");  // a page with room for some lines
    int filler = open((data / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    bool full = errno == ENOSPC;
    close(filler);
    if (!full) return 3;
    auto run = StartCallRun(data);
    std::string output = run->ReadAll();
    int status = run->Wait();
    WriteSmallFile(dir / "calls.copy", ReadSmallFile(data / "calls.log", kLogFileBound));
    WriteSmallFile(dir / "output.txt", output);
    if (!ReadJobs(data).jobs.empty() || RunningDialer(data) != 0) return 4;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
  });
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kExitSkip) GTEST_SKIP() << "no mount namespace (needs root)";
  std::string output = fs::exists(dir / "output.txt") ? Read("output.txt") : "";
  EXPECT_NE(WEXITSTATUS(status), 0) << "the call run tells that calls failed";
  ASSERT_LT(WEXITSTATUS(status), 3) << "status " << WEXITSTATUS(status) << output;

  std::vector<std::string> missed = Lines(Read("missed.txt"));
  ASSERT_EQ(missed.size(), static_cast<size_t>(kGuests)) << output;
  for (int guest = 0; guest < kGuests; ++guest)
    EXPECT_THAT(missed[static_cast<size_t>(guest)],
                ::testing::MatchesRegex(Number(guest) +
                                        "\\|failed \\(cannot hand the call on: .*No space left on device\\)"));
  std::vector<std::string> logged = Lines(Read("calls.copy"));
  ASSERT_GT(logged.size(), 2u) << "the lines that fit were written";
  for (size_t at = 1; at < logged.size(); ++at)
    EXPECT_THAT(logged[at], ::testing::HasSubstr(Number(static_cast<int>(at) - 1) +
                                                 " -- end: failed (cannot hand the call on: "));
}

}  // namespace
}  // namespace wkup::voice
