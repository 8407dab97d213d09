// A flood of calls to the hotel's account while a wake-up call is due:
// strangers refused before anything is answered, a room's calls beyond
// self_service_channels busy, calls.log a line a minute for each caller,
// and the due call placed and answered all the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/small_file.h"
#include "voice/dialer.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

class FloodTest : public WholeWayTest {
 protected:
  // The dialer's UDP SIP port.
  static std::string SipPort(int pid) {
    for (const std::string& line : SocketsOf(pid)) {
      size_t at = line.find(std::string(kZfaxAddress) + ":");
      if (line.rfind("udp", 0) == 0 && at != std::string::npos)
        return line.substr(at + std::strlen(kZfaxAddress) + 1,
                           line.find(' ', at) - at - std::strlen(kZfaxAddress) - 1);
    }
    return "";
  }

  // A sender of calls calls per second for seconds, from caller, to
  // target ("ADDRESS:PORT").
  std::unique_ptr<Background> Sender(int index, const std::string& target, const std::string& caller, int rate,
                                     int seconds) {
    return std::make_unique<Background>(
        std::vector<std::string>{"sipp", target, "-sf",
                                 std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/call_in_flood.xml", "-s",
                                 kAccountUser, "-key", "caller", caller, "-i", kPhoneAddress, "-p",
                                 std::to_string(5100 + index), "-r", std::to_string(rate), "-m",
                                 std::to_string(rate * seconds), "-l", "1000", "-nostdin", "-timeout",
                                 std::to_string(seconds + 30) + "s", "-trace_stat", "-fd", "1", "-stf",
                                 (dir / ("flood" + std::to_string(index) + ".csv")).string()},
        dir / ("flood" + std::to_string(index) + ".txt"));
  }
};

TEST_F(FloodTest, TheDialerRefusesAFloodBeforeAnythingIsOpenedAndStillPlacesTheDueCall) {
  if (!OnPath("ss")) GTEST_SKIP() << "ss is not installed";
  Configure("self_service = yes\nself_service_numbers = 55501**\nself_service_channels = 2\n");
  const std::string due = SippOrders(1)[0];
  auto answers = Sipp(dir, "answer.xml", 1, 90s);
  Background dialer({(dir / "voice" / "zfax").string(), "dialer", dir.string()}, dir / "dialer.txt");
  for (auto end = Clock::now() + 15s; Clock::now() < end && Registers().second < 1;)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(Registers().second, 1) << ReadSmallFile(dir / "dialer.txt");
  std::string port = SipPort(dialer.Pid());
  ASSERT_FALSE(port.empty());
  const std::string registrar = std::string(kRegistrarAddress) + ":5060";
  const int kRate = 60, kSeconds = 10;
  std::vector<std::unique_ptr<Background>> senders;
  senders.push_back(Sender(0, std::string(kZfaxAddress) + ":" + port, "5550104", kRate, kSeconds));  // past it
  senders.push_back(Sender(1, registrar, "5550200", kRate, kSeconds));  // not a room
  senders.push_back(Sender(2, registrar, "5550105", kRate, kSeconds));  // a room: 2 at once, busy beyond
  std::this_thread::sleep_for(3s);
  CallRun();  // in the middle of the flood
  std::string log = AwaitLog(due + " -- end: ", 1, 60s);
  EXPECT_THAT(log, HasSubstr(due + " -- attempt 1 of 4: answered")) << log;
  for (size_t i = 0; i < senders.size(); ++i)
    EXPECT_EQ(senders[i]->WaitExit(60s), 0) << "every call refused, busy or answered: "
                                            << ReadSmallFile(dir / ("flood" + std::to_string(i) + ".txt"));
  EXPECT_EQ(dialer.WaitExit(0ms), -1) << "the dialer runs on: " << ReadSmallFile(dir / "dialer.txt");
  EXPECT_EQ(RunningDialer(dir), dialer.Pid());
  log = ReadSmallFile(dir / "calls.log");
  EXPECT_EQ(Count(log, "5550104 -- by phone: refused (not through the registrar, from "), 1) << log;
  EXPECT_EQ(Count(log, "5550200 -- by phone: refused (not a room number)"), 1) << log;
  EXPECT_EQ(Count(log, "5550105 -- by phone: refused (busy: 2 calls at once)"), 1) << log;
  EXPECT_LE(Count(log, "\n"), 12) << "a line a minute for each caller, not one a call";
  // Nothing of the refused calls is left open.
  std::this_thread::sleep_for(12s);  // the answered calls in end by silence
  size_t descriptors = std::distance(fs::directory_iterator("/proc/" + std::to_string(dialer.Pid()) + "/fd"),
                                     fs::directory_iterator{});
  EXPECT_LT(descriptors, 40u);
  int udp = 0;
  for (const std::string& line : SocketsOf(dialer.Pid())) udp += line.rfind("udp", 0) == 0 ? 1 : 0;
  EXPECT_EQ(udp, 1) << "the SIP socket alone: no RTP socket left of the flood";
}

}  // namespace
}  // namespace wkup::voice
