#include "base/subprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace wkup
