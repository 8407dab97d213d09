// Real calls inside a private network namespace: zfax and its SIP user agent
// against a baresip telephone that answers and records, and SIPp telephones that
// are busy or never answer. No packet leaves the namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/failure.h"
#include "base/small_file.h"
#include "base/subprocess.h"
#include "voice/message.h"
#include "voice/spool.h"
#include "voice/tests/sip_test_net.h"
#include "voice/tests/voice_test_env.h"

extern char** environ;

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace testing;

std::string Record(const std::string& name, const std::string& phone, const std::string& time) {
  return OrderRecord(name, phone, time);
}

std::time_t ParseStamp(const std::string& line) {
  std::tm tm{};
  std::istringstream in(line);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class SipCallTest : public VoiceDirTest {
 protected:
  static void SetUpTestSuite() {
    skipReason_ = MissingTool({"baresip", "sipp", "sox", "espeak-ng", "ip"});
    if (!skipReason_.empty())
      skipReason_ += " is not installed";
    else
      skipReason_ = MakeNamespace();
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    VoiceDirTest::SetUp();
    fs::create_directories(dir / "voice");
    fs::create_symlink(WKUP_ZFAX_PROGRAM, dir / "voice" / "zfax");
  }

  void TearDown() override {
    if (!dir.empty()) StopDialerOf(dir);
    VoiceDirTest::TearDown();
  }

  void Configure(const std::string& extra) {
    Write("voice/zfax.conf", std::string("backend = sip\n") + "sip_uri = sip:{number}@" + kPhoneAddress + "\n" +
                                 "interface = zfx0\nplays = 2\ncaller_number = 5550000\nlate_minutes = 1440\n" +
                                 extra);
  }

  // The call run for records: the real wkup when it is built, or else
  // zfax for each due order in record order, as the call run starts it.
  // Returns its output; elapsed is its duration.
  std::string CallRun(const std::vector<std::string>& records, std::chrono::milliseconds& elapsed) {
    std::string file;
    for (const std::string& record : records) file += record;
    Write("wkupinfo.dat", file);
    Write("config.dat", (dir / "voice").string() + "/\r\n");
    fs::path wkup = fs::path(WKUP_TOP_BUILD_DIR) / "app" / "wkup";
    std::vector<std::vector<std::string>> commands;
    if (fs::exists(wkup) && InstallPictures()) {
      commands.push_back({wkup.string(), "WKUP0700", "CALL"});
      RecordProperty("call_run", "wkup");
    } else {
      RecordProperty("call_run", "zfax for each due order");
      for (const std::string& record : records)
        if (record.substr(44, 4) == "0700" && record.substr(30, 14).find("deleted") == std::string::npos)
          commands.push_back({(dir / "voice" / "zfax").string(), "6", "WKUP0700.zvd", Phone(record)});
    }
    auto start = Clock::now();
    std::string output;
    for (const auto& command : commands) {
      Subprocess run(command);
      output += run.ReadAll();  // ends only when no process holds the output open
      run.Wait();
    }
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return output;
  }

  static std::string Phone(const std::string& record) {
    std::string phone = record.substr(30, 14);
    phone.erase(phone.find_last_not_of(' ') + 1);
    phone.erase(0, phone.find_first_not_of(' '));
    return phone;
  }

  bool InstallPictures() { return testing::InstallPictures(fs::path(WKUP_TOP_BUILD_DIR) / "images", dir); }

  // A SIPp telephone playing scenario for calls calls, and a second of
  // silence as the message.
  std::unique_ptr<Background> SippPhone(const std::string& scenario, int calls) {
    auto sipp = std::make_unique<Background>(
        std::vector<std::string>{"sipp", "-sf", std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/" + scenario,
                                 "-i", kPhoneAddress, "-p", "5060", "-m", std::to_string(calls), "-nostdin",
                                 "-timeout", "60s"},
        dir / "sipp.txt");
    std::this_thread::sleep_for(500ms);
    Write("voice/WKUP0700.zvd", WavFile(std::string(kSampleRate * 2, '\0')));
    return sipp;
  }

  // Waits until calls.log holds count lines containing text.
  std::string AwaitLog(const std::string& text, int count, std::chrono::seconds timeout) {
    return AwaitLines(dir / "calls.log", text, count, timeout);
  }

  // The times of the attempt lines for number, in order.
  static std::vector<std::time_t> AttemptTimes(const std::string& log, const std::string& number) {
    std::vector<std::time_t> times;
    for (const std::string& line : Lines(log))
      if (line.find(" " + number + " -- attempt ") != std::string::npos) times.push_back(ParseStamp(line));
    return times;
  }

  static void ExpectSpacing(const std::vector<std::time_t>& times, double low, double high) {
    for (size_t i = 1; i < times.size(); ++i) {
      double gap = std::difftime(times[i], times[i - 1]);
      EXPECT_GE(gap, low) << "between attempts " << i << " and " << i + 1;
      EXPECT_LE(gap, high) << "between attempts " << i << " and " << i + 1;
    }
  }

  static std::string skipReason_;
};

std::string SipCallTest::skipReason_;

// A baresip telephone answering 5550100 and 5550199 at once, saving what
// it hears in recordings/.
class AnsweringPhone {
 public:
  explicit AnsweringPhone(const fs::path& dir) : config_(dir / "phone") {
    fs::create_directories(config_);
    fs::create_directories(dir / "recordings");
    WriteSmallFile(config_ / "silence.wav", WavFile(std::string(kSampleRate * 2 * 120, '\0')));
    WriteSmallFile(config_ / "config",
                   std::string("poll_method epoll\nsip_listen ") + kPhoneAddress +
                       ":5060\nnet_interface zfx1\naudio_player aubridge,phone\naudio_alert aubridge,phone\n"
                       "audio_source aufile," +
                       (config_ / "silence.wav").string() +
                       "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                       "module aubridge.so\nmodule sndfile.so\nmodule_tmp account.so\nmodule_app menu.so\n"
                       "statmode_default off\nsnd_path " +
                       (dir / "recordings").string() + "\n");
    std::string accounts;
    for (const char* number : {"5550100", "5550199"})
      accounts += std::string("<sip:") + number + "@" + kPhoneAddress + ">;answermode=auto;regint=0\n";
    WriteSmallFile(config_ / "accounts", accounts);
    process_ = std::make_unique<Background>(std::vector<std::string>{"baresip", "-f", config_.string()},
                                            config_ / "output.txt");
    for (auto end = Clock::now() + 10s; Clock::now() < end && !Ready(); std::this_thread::sleep_for(100ms)) {
    }
  }
  bool Ready() const { return Output().find("baresip is ready") != std::string::npos; }
  std::string Output() const {
    return fs::exists(config_ / "output.txt") ? ReadSmallFile(config_ / "output.txt") : "";
  }

 private:
  fs::path config_;
  std::unique_ptr<Background> process_;
};

TEST_F(SipCallTest, TwoDueOrdersAreAnsweredInRecordOrderAndHearTheMessage) {
  AnsweringPhone phone(dir);
  ASSERT_TRUE(phone.Ready()) << phone.Output();
  Configure("retries = 0\nchannels = 1\n");
  std::chrono::milliseconds elapsed{};
  std::string output = CallRun({Record("ANNA", "555-0100", "0700"), Record("BERT", "555-0155", "0800"),
                                Record("deleted", "deleted", "0700"), Record("CARL", "555 0199", "0700")},
                               elapsed);
  std::string log = AwaitLog(" -- end: answered", 2, 60s);
  std::vector<std::string> lines;
  for (const std::string& line : Lines(log))
    if (line.find(" -- attempt ") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << log << output;
  EXPECT_THAT(lines[0], ::testing::HasSubstr(" WKUP0700.zvd 555-0100 -- attempt 1 of 1: answered ("));
  EXPECT_THAT(lines[1], ::testing::HasSubstr(" WKUP0700.zvd 555 0199 -- attempt 1 of 1: answered ("));
  EXPECT_THAT(output, ::testing::HasSubstr(" WKUP0700.zvd 555 0199 -- handed to the dialer as "))
      << "each hand-over is printed";

  std::string heardBy = phone.Output();
  size_t first = heardBy.find("5550100@10.201.7.2: Call established");
  size_t second = heardBy.find("5550199@10.201.7.2: Call established");
  ASSERT_NE(first, std::string::npos) << heardBy;
  ASSERT_NE(second, std::string::npos) << heardBy;
  EXPECT_LT(first, second);

  // The dialer made the message (the hand-over makes none), where only it writes.
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(dir / "service" / "messages")) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "voice" / "WKUP0700.zvd"));
  double expected = 2 * Seconds(ReadWavSamples(made[0])) + 1.0;
  std::vector<fs::path> heard = HeardRecordings(dir / "recordings");
  ASSERT_EQ(heard.size(), 2u);
  for (const fs::path& recording : heard) {
    SoundStat stat = Measure(recording);
    EXPECT_NEAR(stat.seconds, expected, 1.0) << recording;
    EXPECT_GT(stat.rms, 0.02) << recording << ": speech, not silence";
  }
}

TEST_F(SipCallTest, BusyTelephonesAreRetriedInTheBackground) {
  auto sipp = SippPhone("busy.xml", 6);
  ASSERT_TRUE(sipp->Started());
  Configure("retries = 2\nretry_seconds = 3\nring_seconds = 5\n");
  std::chrono::milliseconds elapsed{};
  std::string output = CallRun({Record("ANNA", "555-0100", "0700"), Record("CARL", "555-0199", "0700")}, elapsed);
  EXPECT_LT(elapsed, 3s) << "the call run does not wait for the calls";
  EXPECT_THAT(output, ::testing::HasSubstr("555-0199 -- handed to the dialer as "));

  std::string log = AwaitLog("end: not answered after 3 attempts", 2, 30s);
  for (const char* number : {"555-0100", "555-0199"}) {
    std::vector<std::time_t> times = AttemptTimes(log, number);
    ASSERT_EQ(times.size(), 3u) << log;
    ExpectSpacing(times, 2, 5);
    for (int attempt = 1; attempt <= 3; ++attempt)
      EXPECT_THAT(log, ::testing::HasSubstr(std::string(number) + " -- attempt " + std::to_string(attempt) +
                                            " of 3: busy (486 Busy Here)"));
  }
  EXPECT_EQ(sipp->WaitExit(5s), 0) << "SIPp saw six calls, each refused with 486";
}

TEST_F(SipCallTest, AnUnansweredTelephoneRingsOutAndIsRetried) {
  auto sipp = SippPhone("noanswer.xml", 3);
  ASSERT_TRUE(sipp->Started());
  Configure("retries = 2\nretry_seconds = 2\nring_seconds = 3\n");
  std::chrono::milliseconds elapsed{};
  CallRun({Record("ANNA", "555-0100", "0700")}, elapsed);
  EXPECT_LT(elapsed, 3s) << "the call run does not wait for the call";

  std::string log = AwaitLog("end: not answered after 3 attempts", 1, 40s);
  std::vector<std::time_t> times = AttemptTimes(log, "555-0100");
  ASSERT_EQ(times.size(), 3u) << log;
  ExpectSpacing(times, 4, 8);  // ring time and spacing
  EXPECT_THAT(log, ::testing::HasSubstr("555-0100 -- attempt 3 of 3: no answer (rang 3 s)"));
  EXPECT_EQ(sipp->WaitExit(5s), 0) << "every call ended with CANCEL";
}

// A far end that only counts the INVITEs sent to the telephones' address,
// by Call-ID, and never answers: the engine sends each again until it
// gives up, so every call holds its channel.
class InviteCounter {
 public:
  InviteCounter() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5060);
    inet_pton(AF_INET, kPhoneAddress, &address.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this] { Receive(); });
  }
  ~InviteCounter() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool Bound() const { return bound_; }
  int Invites() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return invites_;
  }
  std::size_t Calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_.size();
  }

 private:
  void Receive() {
    char buffer[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      std::string message(buffer, static_cast<std::size_t>(got));
      if (message.rfind("INVITE ", 0) != 0) continue;
      std::size_t at = message.find("\r\nCall-ID: ");
      std::string id =
          at == std::string::npos ? "" : message.substr(at + 11, message.find("\r\n", at + 2) - at - 11);
      std::lock_guard<std::mutex> hold(mutex_);
      ++invites_;
      calls_.insert(id);
    }
  }
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  int invites_ = 0;
  std::set<std::string> calls_;
  std::thread thread_;
};

// The processes of the dialer's program for dir.
std::vector<pid_t> DialersOf(const fs::path& dir) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone).filename() != "zfax-dialer") continue;
    std::string cmdline;
    try {
      cmdline = ReadSmallFile(entry.path() / "cmdline");
    } catch (const Failure&) {
      continue;
    }
    // The data directory is the last argument.
    if (!cmdline.empty()) cmdline.pop_back();
    fs::path last = cmdline.substr(cmdline.rfind('\0') + 1);
    if (fs::equivalent(last, dir, gone)) pids.push_back(std::stoi(name));
  }
  return pids;
}

// A hand-over that finds no dialer holding the lock starts one, and two
// hand-overs can each start one before the first has the lock. The later
// ends at once, so that two call runs leave one dialer and stopping the
// one zfax status names stops the calls. (It once waited on the lock:
// after a SIGTERM to the dialer zfax status named, the next took over and
// rang on.)
TEST_F(SipCallTest, StoppingTheDialerZfaxStatusNamesStopsTheCalls) {
  InviteCounter far;
  ASSERT_TRUE(far.Bound());
  Configure("channels = 4\nretries = 0\nring_seconds = 60\n");
  Write("voice/WKUP0700.zvd", WavFile(std::string(kSampleRate * 2, '\0')));
  std::vector<std::string> records;
  for (int i = 0; i < 40; ++i) records.push_back(Record("GUEST", "555-" + std::to_string(2000 + i), "0700"));
  std::chrono::milliseconds elapsed{};
  CallRun(records, elapsed);
  ASSERT_TRUE(Eventually([&] { return far.Calls() == 4; }, 10s)) << far.Calls() << " calls";
  // The dialer a hand-over that lost that race starts, as zfax starts it.
  Background late({(dir / "voice" / "zfax").string(), "dialer", "--until-idle", "--settings",
                   (dir / "voice").string(), dir.string()},
                  dir / "late.txt");
  EXPECT_EQ(late.WaitExit(3s), 0) << "it ends at once";
  CallRun(records, elapsed);  // every hand-over dropped: the calls are waiting
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(DialersOf(dir).size(), 1u);
  EXPECT_EQ(far.Calls(), 4u) << "channels = 4";

  Subprocess status({(dir / "voice" / "zfax").string(), "status", dir.string()});
  std::string shown = status.ReadAll();
  status.Wait();
  const std::string running = "dialer: running (pid ";
  ASSERT_EQ(shown.rfind(running, 0), 0u) << shown;
  const pid_t named = std::stoi(shown.substr(running.size()));
  ASSERT_EQ(kill(named, SIGTERM), 0);
  ASSERT_TRUE(Eventually([&] { return DialersOf(dir).empty(); }, 10s)) << DialersOf(dir).size() << " dialers";
  const int invites = far.Invites();
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(far.Invites(), invites) << "no INVITE after the dialer ended";
  EXPECT_EQ(far.Calls(), 4u);
  EXPECT_TRUE(DialersOf(dir).empty());
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 40u) << "the calls wait in the spool for the next dialer";
}

}  // namespace
}  // namespace wkup::voice
