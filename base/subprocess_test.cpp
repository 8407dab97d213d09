#include "base/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/failure.h"

namespace wkup {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Subprocess, CapturesOutputAndStatus) {
  Subprocess child({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(child.ReadAll(), "out\nerr\n");
  int status = child.Wait();
  EXPECT_FALSE(Succeeded(status));
  EXPECT_EQ(DescribeStatus(status), "exited with status 3");
  EXPECT_EQ(child.Name(), "sh");
}

TEST(Subprocess, InputIsEmptyUnlessInherited) {
  Subprocess child({"cat"});
  EXPECT_EQ(child.ReadAll(), "");
  EXPECT_TRUE(Succeeded(child.Wait()));
}

TEST(Subprocess, SignalsAreDescribedByNumberAndName) {
  Subprocess child({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(DescribeStatus(child.Wait()), "was ended by signal 9 (Killed)");
}

TEST(Subprocess, ArgumentsPassWholeWithoutAShell) {
  Subprocess child({"printf", "%s|", "a b", ";echo x", "$(id)", ""});
  EXPECT_EQ(child.ReadAll(), "a b|;echo x|$(id)||");
}

TEST(Subprocess, MissingProgramFailsNamingIt) {
  try {
    Subprocess child({"/nonexistent/zfax", "6"}, {SubprocessOptions::Output::Capture, true, false, false});
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "cannot start /nonexistent/zfax: No such file or directory");
  }
}

TEST(Subprocess, WaitBoundedEndsAHangingProgram) {
  Subprocess child({"sleep", "600"});
  int status = child.WaitBounded(milliseconds(50), milliseconds(50));
  EXPECT_TRUE(child.TimedOut());
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(Subprocess, WaitBoundedKillsAProgramThatIgnoresTerm) {
  Subprocess child({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"});
  EXPECT_EQ(child.ReadSome(seconds(30)), "ready\n");
  int status = child.WaitBounded(milliseconds(20), milliseconds(100));
  EXPECT_TRUE(child.TimedOut());
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Subprocess, WaitBoundedReturnsAtTheEndWithoutTimingOut) {
  Subprocess child({"true"});
  EXPECT_TRUE(Succeeded(child.WaitBounded(seconds(60))));
  EXPECT_FALSE(child.TimedOut());
}

TEST(Subprocess, ChildGetsDefaultSignalActions) {
  // An ignored SIGTERM in the parent is not inherited.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  Subprocess child({"sh", "-c", "echo ready; exec sleep 600"});
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(child.ReadSome(seconds(30)), "ready\n");
  child.Signal(SIGTERM);
  EXPECT_EQ(WTERMSIG(child.Wait()), SIGTERM);
}

TEST(Subprocess, DestructionEndsARunningChild) {
  pid_t pid;
  {
    Subprocess child({"sleep", "600"});
    pid = child.Pid();
  }
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(Subprocess, NewSessionSignalsTheWholeGroup) {
  SubprocessOptions options;
  options.newSession = true;
  Subprocess child({"sh", "-c", "sleep 600 & echo $!; wait"}, options);
  std::string grandchild = child.ReadSome(seconds(30));
  child.Signal(SIGTERM);
  child.Wait();
  pid_t pid = static_cast<pid_t>(std::stol(grandchild));
  for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) usleep(10000);
  EXPECT_NE(kill(pid, 0), 0);
}

// A shell command by which a detached process writes to out its parent
// and session, what its standard streams are, the descriptors a program
// it starts finds open, and its ignored and blocked signals.
std::string DetachedReport(const std::string& out) {
  // The signals first, by the shell's builtins alone: a shell that waits
  // for a command blocks signals meanwhile.
  return "signals=; while read -r key value; do case $key in SigBlk:|SigIgn:) signals=\"$signals$key $value "
         "\";; esac; done </proc/$$/status; "
         "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); set -- $(sed 's/.*) //' /proc/$$/stat); "
         "{ echo ppid=$2 session=$4; echo \"$streams\"; ls /proc/self/fd | tr '\\n' ' '; echo; "
         "echo \"$signals\"; } > " +
         out + ".tmp; mv " + out + ".tmp " + out;
}

std::string Awaited(const std::string& path) {
  for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i) usleep(10000);
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "";
  std::string text;
  char buffer[512];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  return text;
}

TEST(StartDetached, AProgramRunsOnItsOwnWithOnlyItsStandardStreams) {
  char dir[] = "/tmp/wkup-detached-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/report";
  // What this process has that the detached one must not inherit: a
  // descriptor without close-on-exec, a blocked and an ignored signal.
  int null = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(null, 50), 50);
  close(null);
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &before);
  signal(SIGHUP, SIG_IGN);
  StartDetached("/bin/sh", {"sh", "-c", DetachedReport(out)});
  signal(SIGHUP, SIG_DFL);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(50);
  const std::string report = Awaited(out);
  EXPECT_EQ(report.find("ppid=" + std::to_string(getpid()) + " "), std::string::npos) << "a child: " << report;
  EXPECT_EQ(report.find("session=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n/dev/null\n/dev/null\n/dev/null\n0 1 2 3 \n"), std::string::npos)
      << "the standard streams on /dev/null, nothing else (3 is ls's own directory): " << report;
  EXPECT_NE(report.find("\nSigBlk: 0000000000000000 SigIgn: 0000000000000000 \n"), std::string::npos) << report;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing left for this process to reap";
  std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST(StartDetached, AProgramThatCannotRunFailsNamingItAndABodyRunsDetached) {
  try {
    StartDetached("/nonexistent/zfax-dialer", {"zfax", "dialer"});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("cannot run /nonexistent/zfax-dialer"), std::string::npos)
        << failure.what();
  }
  char dir[] = "/tmp/wkup-detached-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/body";
  const pid_t self = getpid();
  StartDetached([&] {
    FILE* file = std::fopen((out + ".tmp").c_str(), "w");
    std::fprintf(file, "%d %d", getppid() != self, getsid(0) == getpid() ? 0 : 1);
    std::fclose(file);
    return std::rename((out + ".tmp").c_str(), out.c_str());
  });
  EXPECT_EQ(Awaited(out), "1 1") << "not a child, and in a session it does not lead (the leader went)";
  std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST(RunToSuccess, FailsWithStatusAndLastLine) {
  RunToSuccess({"true"}, seconds(60));
  const struct {
    std::vector<std::string> argv;
    std::string reason;
  } cases[] = {
      {{"sh", "-c", "echo first; echo 'last words'; exit 2"}, "sh exited with status 2: last words"},
      {{"sh", "-c", "exit 1"}, "sh exited with status 1"},
      {{"sleep", "600"}, "sleep took longer than 0 s"},
  };
  for (const auto& c : cases) {
    try {
      RunToSuccess(c.argv, c.argv[0] == "sleep" ? milliseconds(50) : seconds(60));
      ADD_FAILURE() << c.reason;
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.reason);
    }
  }
}

TEST(RunToSuccess, AStopCheckThatFailsEndsTheProgram) {
  int checks = 0;
  auto checkStop = [&] {
    if (++checks == 3) Fail(FailureKind::Io, "stopped by signal 15");
  };
  try {
    RunToSuccess({"sh", "-c", "echo $$; exec sleep 600"}, seconds(600), checkStop);
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "stopped by signal 15");
  }
  EXPECT_EQ(checks, 3);
}

// The child's environment: this process's, with the entries given set
// over it (replaced, not doubled) and the others kept.
TEST(RunToSuccess, TheChildGetsTheEnvironmentGivenOverItsOwn) {
  setenv("WKUP_KEPT", "kept", 1);
  setenv("WKUP_REPLACED", "old", 1);
  RunToSuccess({"sh", "-c",
                "test \"$WKUP_KEPT $WKUP_REPLACED $WKUP_ADDED\" = 'kept new added' && "
                "test $(env | grep -c '^WKUP_REPLACED=') = 1"},
               seconds(60), {}, {"WKUP_REPLACED=new", "WKUP_ADDED=added"});
  unsetenv("WKUP_KEPT");
  unsetenv("WKUP_REPLACED");
}

}  // namespace
}  // namespace wkup
