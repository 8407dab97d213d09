// "zfax test": each step printed, a desk call and a call in tried out, a
// refused registration, a signal during the call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <sstream>

#include "base/failure.h"
#include "base/small_file.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using ::testing::HasSubstr;

// The processes whose parent is parent.
std::vector<int> Children(int parent) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = ReadSmallFile(entry.path() / "stat");
    } catch (const Failure&) {
      continue;
    }
    // "PID (COMM) STATE PPID ..."
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (state != "Z" && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(ZfaxTestCallTest, EachStepIsPrintedWithItsStatus) {
  Phone presses(dir, 0, {"5550200"}, Phone::AnswersAndPressesFive);
  ASSERT_TRUE(presses.AwaitRegistered(10s)) << presses.Output();
  Configure("acknowledge = yes\n");
  auto zfax = StartTestCall("555-0200");
  std::string output = zfax->ReadAll();
  int status = zfax->Wait();
  EXPECT_TRUE(Succeeded(status)) << DescribeStatus(status) << "\n" << output;
  std::vector<std::string> expected = {"a key asked for",
                                       std::string("registering sip:") + kAccountUser + "@" + kRegistrarAddress,
                                       "registered (200 OK)",
                                       std::string("dialling sip:5550200@") + kRegistrarAddress,
                                       "ringing",
                                       "answered",
                                       "key 5",
                                       "hung up (",
                                       "answered (",
                                       ", key pressed"};
  size_t at = 0;
  for (const std::string& step : expected) {
    size_t found = output.find(step, at);
    EXPECT_NE(found, std::string::npos) << "\"" << step << "\" in order in:\n" << output;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(output.find(kPassword), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "no private files";
}

TEST_F(ZfaxTestCallTest, ADeskCallAndACallInCanBeTriedOut) {
  Phone desk(dir, 0, {"5550412"}, Phone::AnswersAndKeepsPressing);
  Phone guest(dir, 1, {"5550101"}, Phone::Answers);
  ASSERT_TRUE(desk.AwaitRegistered(10s)) << desk.Output();
  ASSERT_TRUE(guest.AwaitRegistered(10s)) << guest.Output();
  Configure("self_service_numbers = 55501**\n");

  auto escalate = StartTestCall("escalate", {"5550412"});
  std::string output = escalate->ReadAll();
  EXPECT_EQ(escalate->Wait(), 0) << output;
  EXPECT_THAT(output, HasSubstr("desk call for WKUP")) << output;
  EXPECT_THAT(output, HasSubstr("key 1 before the request: not taken")) << "pressed during the list: " << output;
  EXPECT_THAT(output, HasSubstr("key pressed")) << output;

  auto answer = StartTestCall("answer");
  std::string heard;
  ReadUntil(*answer, heard, "waiting for a call", 20s);
  ASSERT_TRUE(guest.Call(std::string("sip:") + kAccountUser + "@" + kRegistrarAddress, 15s)) << heard;
  std::this_thread::sleep_for(800ms);
  guest.Press("06301", 400ms);
  heard += answer->ReadAll();
  EXPECT_EQ(answer->Wait(), 0) << heard;
  EXPECT_THAT(heard, HasSubstr("call from 5550101 \"")) << heard;
  EXPECT_THAT(heard, HasSubstr("key 1")) << heard;
  EXPECT_THAT(heard, HasSubstr("hung up")) << heard;
  EXPECT_FALSE(fs::exists(dir / "wkupinfo.dat")) << "nothing stored";
}

TEST_F(ZfaxTestCallTest, ARefusedRegistrationIsOneLineAndStatusOne) {
  Configure("password = not-it\n");
  auto zfax = StartTestCall("5550200");
  std::string output = zfax->ReadAll();
  int status = zfax->Wait();
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_THAT(output, HasSubstr(std::string("zfax: registration of sip:") + kAccountUser + "@" +
                                kRegistrarAddress + " failed: 403 Forbidden\n"));
  EXPECT_EQ(output.find("not-it"), std::string::npos);
}

TEST_F(ZfaxTestCallTest, ASignalDuringTheCallEndsItAndLeavesNothingBehind) {
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  Configure("ring_seconds = 60\n");
  struct Case {
    int signal;
  } cases[] = {{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGKILL}};
  for (const Case& c : cases) {
    auto zfax = StartTestCall("5550300");
    std::string output;
    ReadUntil(*zfax, output, "ringing", 20s);
    ASSERT_THAT(output, HasSubstr("ringing")) << "signal " << c.signal;
    EXPECT_THAT(Children(zfax->Pid()), ::testing::IsEmpty())
        << "no program of its own: the user agent is inside zfax";
    zfax->Signal(c.signal);
    int status = zfax->WaitBounded(10s, 1s);
    EXPECT_FALSE(zfax->TimedOut()) << "signal " << c.signal << " did not end zfax:\n"
                                   << output << zfax->ReadSome(0ms);
    // zfax ends by the signal, or (having cancelled the call) exits with 128 + it.
    bool byTheSignal = (WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal);
    EXPECT_TRUE(byTheSignal) << c.signal << ": " << DescribeStatus(status);
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "signal " << c.signal;
  }
}

}  // namespace
}  // namespace wkup::voice
