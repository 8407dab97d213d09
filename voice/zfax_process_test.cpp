// zfax as a program of its own: standard streams, signals, the dialer in
// the foreground and the status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "base/small_file.h"
#include "voice/dialer.h"
#include "voice/dialer_lock.h"
#include "voice/dialer_state.h"
#include "voice/message.h"
#include "voice/spool.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::Eventually;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::OrderRecord;
using testing::VoiceDirTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ZfaxProcessTest : public VoiceDirTest {
 protected:
  // Starts zfax (as DIR/voice/zfax) with arguments, its standard output
  // and error in out.txt, PATH and TMPDIR as given.
  std::unique_ptr<testing::ForkedChild> Start(const std::vector<std::string>& arguments,
                                              bool closeStreams = false) {
    fs::create_directories(dir / "voice");
    fs::create_directories(dir / "tmp");
    if (!fs::exists(dir / "voice" / "zfax")) fs::create_symlink(WKUP_ZFAX_PROGRAM, dir / "voice" / "zfax");
    std::vector<std::string> argv = {(dir / "voice" / "zfax").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out = (dir / "out.txt").string();
    std::string tmp = "TMPDIR=" + (dir / "tmp").string();
    std::string path = "PATH=" + (path_.empty() ? std::string(getenv("PATH")) : path_);
    const rlim_t fileSizeLimit = fileSizeLimit_;
    return std::make_unique<testing::ForkedChild>([=]() mutable {
      if (fileSizeLimit > 0) {
        rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (closeStreams) {
        close(0);
        close(1);
        close(2);
      } else {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      char* env[] = {tmp.data(), path.data(), nullptr};
      execve(args[0], args.data(), env);
      return 127;
    });
  }

  // ANNA's order for 555-0100 at 07:00, and its call in the spool.
  void SpoolAnnasCall() {
    Write("wkupinfo.dat", OrderRecord("ANNA", "555-0100", "0700"));
    CallJob job;
    job.message = "WKUP0700.zvd";
    job.number = "555-0100";
    job.handed = std::time(nullptr);
    AddJob(dir, job);
  }

  // A program NAME, first in PATH, that writes its process id to NAME.pid
  // and never ends.
  void HangingProgram(const std::string& name) {
    Write("bin/" + name, "#!/bin/sh\necho $$ > " + (dir / (name + ".pid")).string() + "\nexec sleep 600\n");
    fs::permissions(dir / "bin" / name, fs::perms::owner_all);
    path_ = (dir / "bin").string() + ":/usr/bin:/bin";
  }
  // The process id of the program NAME once it runs, 0 when it does not.
  pid_t AwaitHangingProgram(const std::string& name) {
    fs::path pidFile = dir / (name + ".pid");
    if (!Eventually([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; })) return 0;
    return std::stoi(ReadSmallFile(pidFile));
  }

  std::string Output() const { return fs::exists(dir / "out.txt") ? Read("out.txt") : ""; }

  std::string path_;
  rlim_t fileSizeLimit_ = 0;  // bytes a file may grow to; 0: no limit
};

TEST_F(ZfaxProcessTest, ClosedStandardStreamsKeepTheLogToOneLine) {
  int status = Start({"6", "WKUP0700.zvd", "555-0100"}, true)->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(Read("calls.log"), MatchesRegex("[-0-9]+ [:0-9]+ WKUP0700\\.zvd 555-0100\n"));
}

// A file-size limit (ulimit -f, LimitFSIZE) makes the log's write fail with
// its reason instead of killing zfax with SIGXFSZ.
TEST_F(ZfaxProcessTest, ALogPastTheFileSizeLimitIsReportedAndTheCallGoesOn) {
  Write("calls.log", std::string(8192, 'x') + "\n");
  fileSizeLimit_ = 4096;
  int status = Start({"6", "WKUP0700.zvd", "555-0100"})->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(Output(), HasSubstr("File too large"));
  EXPECT_EQ(fs::file_size(dir / "calls.log"), 8193u);
}

// The asterisk backend makes its message at the hand-over (the sip
// backend's hand-over makes none: its dialer does).
TEST_F(ZfaxProcessTest, ASignalDuringTheMessageEndsItsProgramsAndLeavesNoFiles) {
  HangingProgram("espeak-ng");
  fs::create_directories(dir / "asterisk" / "outgoing");
  fs::create_directories(dir / "asterisk" / "tmp");
  Write("voice/zfax.conf", "backend = asterisk\nspool = " + (dir / "asterisk" / "outgoing").string() + "\n");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(dir / "espeak-ng.pid");
    auto zfax = Start({"6", "WKUP0700.zvd", "555-0100"});
    pid_t espeak = AwaitHangingProgram("espeak-ng");
    ASSERT_GT(espeak, 0);
    kill(zfax->pid(), signal);
    int status = zfax->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
    EXPECT_THAT(Output(), HasSubstr("zfax: stopped by signal " + std::to_string(signal) + "\n"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "zfax-say.* removed";
    EXPECT_TRUE(Eventually([&] { return kill(espeak, 0) != 0; })) << "espeak-ng ended";
    EXPECT_FALSE(fs::exists(dir / "voice" / "WKUP0700.zvd"));
    EXPECT_TRUE(fs::is_empty(dir / "asterisk" / "outgoing"));
  }
}

// A dialer whose backend places no spooled calls (zfax.conf switched to
// the log backend while a job waits) leaves the job waiting and says why,
// in calls.log and the job; it never takes it for answered.
TEST_F(ZfaxProcessTest, TheDialerInTheForegroundEndsOnASignalAndALogBackendLeavesItsCallsWaiting) {
  Write("config.dat", (dir / "voice").string() + "/\r\n");
  Write("voice/zfax.conf", "backend = log\nlate_minutes = 1440\n");
  SpoolAnnasCall();
  auto dialer = Start({"dialer", dir.string()});
  const std::string why =
      "cannot start the call engine: backend = log places no spooled calls; they wait for "
      "backend = sip";
  ASSERT_TRUE(Eventually([&] { return ReadJobs(dir).jobs.size() == 1 && ReadJobs(dir).jobs[0].waiting == why; }));
  EXPECT_EQ(ReadJobs(dir).jobs[0].started, 0);
  EXPECT_EQ(RunningDialer(dir), dialer->pid());
  const std::string proc = "/proc/" + std::to_string(dialer->pid());
  EXPECT_EQ(fs::read_symlink(proc + "/exe"), fs::path(WKUP_ZFAX_PROGRAM).parent_path() / "zfax-dialer")
      << "zfax execs the dialer's program beside it";
  EXPECT_EQ(ReadSmallFile(proc + "/cmdline"),
            (dir / "voice" / "zfax").string() + '\0' + "dialer" + '\0' + dir.string() + '\0')
      << "with the same arguments";
  std::string log = Read("calls.log");
  EXPECT_THAT(log, HasSubstr(" WKUP0700.zvd 555-0100 -- waiting: " + why + " -- \"ANNA\"\n"));
  EXPECT_THAT(log, Not(HasSubstr("answered")));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "said once";
  kill(dialer->pid(), SIGTERM);
  int status = dialer->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
  EXPECT_EQ(RunningDialer(dir), 0);
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 1u) << "left for a dialer that places it";
}

// What a shell command prints.
std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* out = popen(command.c_str(), "r");
  char buffer[512];
  while (out && fgets(buffer, sizeof buffer, out)) text += buffer;
  if (out) pclose(out);
  return text;
}

// A dialer that zfax starts for a hand-over (given --settings) ends at once
// while another holds the lock, so that stopping that one stops the calls;
// one run by hand or by the service waits for it.
TEST_F(ZfaxProcessTest, OnlyADialerZfaxStartsEndsAtOnceWhileAnotherRuns) {
  Write("config.dat", (dir / "voice").string() + "/\r\n");
  Write("voice/zfax.conf", "backend = log\n");
  DialerLock held(dir);
  ASSERT_TRUE(held.Take(false));
  auto started = Start({"dialer", "--until-idle", "--settings", (dir / "voice").string(), dir.string()});
  ASSERT_TRUE(started->WaitFor(2s)) << "it ends at once";
  EXPECT_TRUE(WIFEXITED(started->Wait()) && WEXITSTATUS(started->Wait()) == 0) << Output();
  for (std::vector<std::string> waits : {std::vector<std::string>{"dialer", "--until-idle", dir.string()},
                                         std::vector<std::string>{"dialer", dir.string()}}) {
    SCOPED_TRACE(waits[1]);
    auto service = Start(waits);
    EXPECT_FALSE(service->WaitFor(1500ms)) << "it waits for the lock";
    held.Release();
    ASSERT_TRUE(Eventually([&] { return RunningDialer(dir) == service->pid(); }));
    kill(service->pid(), SIGTERM);
    EXPECT_TRUE(service->WaitFor(10s));
    ASSERT_TRUE(held.Take(false));
  }
}

// The dialer's program has the SIP engine; zfax, started for every call
// handed over, loads none of libre, OpenSSL or zlib.
TEST_F(ZfaxProcessTest, OnlyTheDialersProgramLoadsTheSipLibraries) {
  auto Libraries = [](const fs::path& program) { return CommandOutput("ldd " + program.string()); };
  std::string zfax = Libraries(WKUP_ZFAX_PROGRAM);
  ASSERT_THAT(zfax, HasSubstr("libc.so"));
  for (const char* library : {"libssl", "libcrypto", "libre.so", "libz.so"})
    EXPECT_THAT(zfax, Not(HasSubstr(library)));
  EXPECT_THAT(Libraries(fs::path(WKUP_ZFAX_PROGRAM).parent_path() / "zfax-dialer"), HasSubstr("libssl"));

  // `zfax test` is the dialer program's (zfax alone has no test call).
  Write("voice/zfax.conf", "backend = log\n");
  int status = Start({"test", "555-0100"})->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(Output(), "zfax: a test call needs backend = sip, not log\n");

  // The dialer's program runs those two commands and nothing else.
  const std::string dialer = (fs::path(WKUP_ZFAX_PROGRAM).parent_path() / "zfax-dialer").string();
  EXPECT_EQ(CommandOutput(dialer + " 6 WKUP0700.zvd 555-0100 2>&1; echo status $?"),
            "zfax: zfax-dialer runs only `zfax dialer` and `zfax test`\nstatus 1\n");
}

// A call handed over with nothing running starts the dialer's program,
// detached, with the settings of the zfax that handed it over: here its
// engine cannot start and says why.
TEST_F(ZfaxProcessTest, AHandOverStartsTheDialersProgramWithItsSettings) {
  Write("wkupinfo.dat", OrderRecord("ANNA", "555-0100", "0700"));
  Write("voice/zfax.conf",
        "backend = sip\nsip_uri = sip:{number}@127.0.0.1\ninterface = zfx-none9\nlate_minutes = 1440\n");
  Write("voice/WKUP0700.zvd", WavFile(std::string(1600, '\0')));
  int status = Start({"6", "WKUP0700.zvd", "555-0100"})->Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
  std::optional<DialerState> state;
  Eventually([&] {
    state = ReadDialerState(dir);
    return state && state->engine == DialerState::Engine::Failed;
  });
  pid_t dialer = RunningDialer(dir);
  ASSERT_GT(dialer, 0);
  std::error_code gone;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(dialer) + "/exe", gone).filename(), "zfax-dialer");
  kill(dialer, SIGTERM);
  EXPECT_TRUE(Eventually([&] { return RunningDialer(dir) == 0; }));
  ASSERT_TRUE(state && state->engine == DialerState::Engine::Failed);
  EXPECT_EQ(state->reason, "the network interface \"zfx-none9\" does not exist");
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 1u) << "the call waits for the engine";
}

// A dialer's program that cannot run fails the hand-over, with the reason
// in calls.log, and the call stays in the spool for the next dialer.
TEST_F(ZfaxProcessTest, ADialerThatCannotBeStartedFailsTheHandOverAndLeavesTheCall) {
  Write("wkupinfo.dat", OrderRecord("ANNA", "555-0100", "0700"));
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@127.0.0.1\nlate_minutes = 1440\n");
  Write("voice/WKUP0700.zvd", WavFile(std::string(1600, '\0')));
  fs::copy_file(WKUP_ZFAX_PROGRAM, dir / "voice" / "zfax");  // its dialer beside it, not in the build
  fs::permissions(dir / "voice" / "zfax", fs::perms::owner_all);
  Write("voice/zfax-dialer", "not a program");
  fs::permissions(dir / "voice" / "zfax-dialer", fs::perms::owner_read | fs::perms::owner_write);
  int status = Start({"6", "WKUP0700.zvd", "555-0100"})->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << Output();
  EXPECT_THAT(Read("calls.log"), HasSubstr("555-0100 -- the dialer cannot be started: cannot run " +
                                           (dir / "voice" / "zfax-dialer").string() + ": Permission denied"));
  EXPECT_EQ(ReadJobs(dir).jobs.size(), 1u);
  EXPECT_EQ(RunningDialer(dir), 0);
}

// A registrar that never answers: the engine is still starting, so the
// job waits with no attempt counted.
TEST_F(ZfaxProcessTest, ADialerStoppedWhileRegisteringEndsAtOnceAndCountsNoAttempt) {
  int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string registrar = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  Write("config.dat", (dir / "voice").string() + "/\r\n");
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@" + registrar + "\naccount = sip:desk@" +
                               registrar + "\nregistrar = sip:" + registrar +
                               "\npassword = pw-secret\nlate_minutes = 1440\n");
  Write("voice/WKUP0700.zvd", WavFile(std::string(1600, '\0')));
  SpoolAnnasCall();
  auto dialer = Start({"dialer", dir.string()});
  char request[2048];
  ASSERT_GT(recv(silent, request, sizeof request, 0), 0) << "the REGISTER";
  EXPECT_EQ(std::string(request, 8), "REGISTER");
  auto stopped = std::chrono::steady_clock::now();
  kill(dialer->pid(), SIGTERM);
  int status = dialer->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "no private files";
  std::vector<CallJob> left = ReadJobs(dir).jobs;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].started, 0);
  close(silent);
}

TEST_F(ZfaxProcessTest, StatusListsWaitingAndRingingCallsAndTodaysOutcomes) {
  std::time_t now = std::time(nullptr);
  CallJob waiting;
  waiting.message = "WKUP0700.zvd";
  waiting.number = "555-0100";
  waiting.handed = now;
  AddJob(dir, waiting);
  CallJob retry = waiting;
  retry.number = "555-0199";
  retry.started = retry.ended = 1;
  retry.next = now + 3600;
  retry.name = "BERT";
  AddJob(dir, retry);
  CallJob interrupted = waiting;
  interrupted.number = "555-0142";
  interrupted.started = 1;
  interrupted.lastStart = now - 10;
  AddJob(dir, interrupted);
  CallJob kept = waiting;
  kept.number = "555-0177";
  kept.waiting = "cannot make the message: cannot start espeak-ng: No such file or directory\x1b";
  AddJob(dir, kept);
  char today[16], yesterday[16];
  std::time_t before = now - 86400;
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  std::strftime(yesterday, sizeof yesterday, "%Y-%m-%d", std::localtime(&before));
  Write("calls.log", std::string(yesterday) + " 07:00:09 WKUP0700.zvd 555-0111 -- end: answered\n" + today +
                         " 07:00:05 WKUP0700.zvd 555-0122 -- attempt 1 of 4: answered (3 s)\n" + today +
                         " 07:00:05 WKUP0700.zvd 555-0122 -- end: answered -- \"CARL\"\n");
  int status = Start({"status", dir.string()})->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char next[16];
  std::strftime(next, sizeof next, "%H:%M:%S", std::localtime(&retry.next));
  EXPECT_EQ(Output(), std::string("dialer: not running\n"
                                  "waiting: 4\n"
                                  "  WKUP0700.zvd 555-0100 -- attempt 1 now\n"
                                  "  WKUP0700.zvd 555-0199 \"BERT\" -- attempt 2 at ") +
                          next +
                          "\n"
                          "  WKUP0700.zvd 555-0142 -- attempt 1 interrupted\n"
                          "  WKUP0700.zvd 555-0177 -- attempt 1 waiting: cannot make the message: cannot start "
                          "espeak-ng: No such file or directory\\x1b\n"
                          "ringing: 0\n"
                          "ended today: 1\n"
                          "  " +
                          today + " 07:00:05 WKUP0700.zvd 555-0122 -- end: answered -- \"CARL\"\n");
}

TEST_F(ZfaxProcessTest, StatusSaysWhenTheBusiestMinutesLastCallsGoOut) {
  Write("config.dat", (dir / "voice").string() + "/\r\n");
  Write("voice/zfax.conf", "backend = sip\nsip_uri = sip:{number}@192.0.2.1\nchannels = 2\n");
  std::string records;
  for (int i = 0; i < 5; ++i) records += OrderRecord("GUEST", "555-010" + std::to_string(i), "0700");
  records += OrderRecord("deleted", "deleted", "0700") + OrderRecord("NEVER", "555-0199", "7:00");
  Write("wkupinfo.dat", records);
  int status = Start({"status", dir.string()})->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(Output(), ::testing::EndsWith("ended today: 0\n"
                                            "busiest minutes (channels 2, about 21 s a call):\n"
                                            "  07:00    5 calls, the last placed about 07:00:42\n"));
}

}  // namespace
}  // namespace wkup::voice
