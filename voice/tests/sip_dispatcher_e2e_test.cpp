// Calls spread over two trunks by an existing proxy: kamailio's dispatcher
// (voice/tests/kamailio/dispatcher.cfg) in front of two SIPp gateways, a
// busy minute through them, and one gateway killed in the middle of it.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "base/small_file.h"
#include "base/subprocess.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr char kGatewayA[] = "5090";
constexpr char kGatewayB[] = "5094";

class DispatcherTest : public WholeWayTest {
 protected:
  void SetUp() override {
    WholeWayTest::SetUp();
    if (IsSkipped()) return;
    std::string list;
    for (const char* port : {kGatewayA, kGatewayB}) list += std::string("1 sip:") + kPhoneAddress + ":" + port + "\n";
    Write("kamailio/dispatcher.list", list);
    registrar_.reset();
    fs::rename(dir / "kamailio" / "log.txt", dir / "kamailio" / "registrar-log.txt");
    StartRegistrar(3600, {}, "dispatcher.cfg", {{"DISPATCHER_LIST", (dir / "kamailio" / "dispatcher.list").string()}});
  }

  // A SIPp gateway on port, logging every message it sends and receives.
  std::unique_ptr<testing::Background> Gateway(const std::string& port) {
    auto gateway = std::make_unique<testing::Background>(
        std::vector<std::string>{"sipp", "-sf", std::string(WKUP_VOICE_SOURCE_DIR) + "/tests/sipp/gateway.xml", "-i",
                                 kPhoneAddress, "-p", port, "-nostdin", "-timeout", "240s", "-trace_msg",
                                 "-message_file", (dir / ("gateway-" + port + ".messages")).string()},
        dir / ("gateway-" + port + ".txt"));
    return gateway;
  }

  // The numbers a gateway answered (a 200 OK it sent to an INVITE), each as
  // often as it did.
  std::map<std::string, int> AnsweredBy(const std::string& port) const {
    std::map<std::string, int> answered;
    fs::path file = dir / ("gateway-" + port + ".messages");
    if (!fs::exists(file)) return answered;
    // SIPp's log: each message after a line of dashes, the direction first.
    std::string log = ReadSmallFile(file, 1 << 28);
    const std::string rule = "----------------------------------------------- ";
    for (size_t at = 0; (at = log.find(rule, at)) != std::string::npos;) {
      size_t next = log.find(rule, at + rule.size());
      std::string message = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
      at = next;
      size_t to = message.find("\nTo: <sip:");
      if (message.find("message sent") == std::string::npos ||
          message.find("\nSIP/2.0 200 OK") == std::string::npos ||
          !std::regex_search(message, std::regex("\nCSeq: \\d+ INVITE")) || to == std::string::npos)
        continue;
      size_t begin = to + 10;
      ++answered[message.substr(begin, message.find('@', begin) - begin)];
    }
    return answered;
  }

  // The INVITEs kamailio relayed for number's calls, by gateway port, and
  // those it failed over.
  std::pair<std::map<std::string, int>, int> Relayed(const std::string& number) const {
    std::map<std::string, int> via;
    int failedOver = 0;
    for (const std::string& line : testing::Lines(RegistrarLog())) {
      if (line.find("INVITE to " + number + " ") == std::string::npos) continue;
      if (line.find(" failed over ") != std::string::npos) ++failedOver;
      via[line.substr(line.rfind(':') + 1)]++;
    }
    return {via, failedOver};
  }

  std::vector<std::string> Numbers(int from, int count) {
    std::vector<std::string> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back("5559" + std::to_string(from + i));
    return numbers;
  }

  void CallRunFor(const std::string& key) {
    Subprocess run({(fs::path(WKUP_TOP_BUILD_DIR) / "app" / "wkup").string(), key, "CALL"});
    run.ReadAll();
    EXPECT_TRUE(Succeeded(run.Wait())) << key;
  }
};

// 300 guests at 07:00 over 100 channels; gateway A is killed (SIGKILL, as
// a machine that dies: it never answers again) once 100 are answered.
// Calls that A had not answered fail over to B (2 s) or, ringing on A when
// it died, ring out and are placed again through B: every guest is
// answered exactly once, by one gateway. 50 guests at 07:01 afterwards all
// go to B alone, none to A first.
TEST_F(DispatcherTest, AGatewayKilledInABusyMinuteLosesNoGuestAndLaterCallsGoToTheLiveOne) {
  constexpr int kBusy = 300, kLater = 50;
  auto gatewayA = Gateway(kGatewayA);
  auto gatewayB = Gateway(kGatewayB);
  ASSERT_TRUE(gatewayA->Started() && gatewayB->Started());
  std::this_thread::sleep_for(2s);  // both answer a probe
  std::vector<std::string> busy = Numbers(1000, kBusy), later = Numbers(5000, kLater), records;
  for (const std::string& number : busy) records.push_back(OrderRecord("ROOM " + number, number, "0700"));
  for (const std::string& number : later) records.push_back(OrderRecord("ROOM " + number, number, "0701"));
  Orders(records);
  Write("voice/WKUP0701.zvd", Tone(1.0, 440));
  Configure("channels = 100\nring_seconds = 8\nretries = 2\nretry_seconds = 3\n");

  auto started = Clock::now();
  CallRunFor("WKUP0700");
  AwaitLog(" -- end: answered", 100, 60s);
  kill(-gatewayA->Pid(), SIGKILL);
  gatewayA->WaitExit(5s);
  std::string log = AwaitLog(" -- end: ", kBusy, 120s);
  RecordProperty("busy_minute_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      Clock::now() - started).count()));
  std::map<std::string, int> byA = AnsweredBy(kGatewayA), byB = AnsweredBy(kGatewayB);
  RecordProperty("answered_by_a", std::to_string(byA.size()));
  RecordProperty("failed_over", std::to_string(Count(RegistrarLog(), " failed over via ")));
  RecordProperty("placed_again", std::to_string(Count(log, " -- attempt 2 of 3: ")));
  EXPECT_GT(byA.size(), 0u) << "A took calls before it died";
  EXPECT_GT(byB.size(), 0u);
  for (const std::string& number : busy) {
    EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number << ": no guest lost";
    EXPECT_EQ(Count(log, number + " -- end: "), 1) << number;
    EXPECT_EQ(byA[number] + byB[number], 1) << number << ": answered once, by one gateway";
  }
  EXPECT_EQ(Registers().second, 1) << "one registration for all of them";

  CallRunFor("WKUP0701");
  log = AwaitLog(" -- end: ", kBusy + kLater, 60s);
  byB = AnsweredBy(kGatewayB);
  for (const std::string& number : later) {
    EXPECT_EQ(Count(log, number + " -- attempt 1 of 3: answered"), 1) << number;
    EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number;
    EXPECT_EQ(byB[number], 1) << number;
    auto [via, failedOver] = Relayed(number);
    EXPECT_EQ(via[kGatewayA], 0) << number << ": never sent to the dead gateway";
    EXPECT_EQ(via[kGatewayB], 1) << number;
    EXPECT_EQ(failedOver, 0) << number;
  }
}

}  // namespace
}  // namespace wkup::voice
