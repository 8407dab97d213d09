// The whole way from the call run to the telephones: an order deleted
// between attempts, on_missed, a dialer killed in the middle of calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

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

TEST_F(WholeWayTest, AnOrderDeletedAfterABusyAttemptIsNotDialledAgainWhileAnotherIs) {
  auto sipp = Sipp(dir, "busy.xml", 3);
  Configure("retries = 1\nretry_seconds = 4\n");
  std::vector<std::string> records = {OrderRecord("ANNA", "5559001", "0700"),
                                      OrderRecord("BERT", "5559002", "0700")};
  Orders(records);
  CallRun();
  std::string log = AwaitLog(": busy (486 Busy Here)", 2, 30s);
  ASSERT_EQ(Count(log, ": busy (486 Busy Here)"), 2) << log;
  Orders({OrderRecord("deleted", "deleted", "0700"), records[1]});
  log = AwaitLog(" -- end: ", 2, 30s);
  EXPECT_THAT(log, HasSubstr("5559001 -- end: cancelled (no live order for this number at 07:00)"));
  EXPECT_THAT(log, HasSubstr("5559002 -- end: not answered after 2 attempts -- \"BERT\""));
  EXPECT_EQ(Count(log, "5559001 -- attempt"), 1) << log;
  EXPECT_EQ(Count(log, "5559002 -- attempt"), 2) << log;
  EXPECT_EQ(sipp->WaitExit(10s), 0) << "SIPp saw exactly three calls";
}

TEST_F(WholeWayTest, OnMissedRunsOnceWithTheOrdersDetails) {
  Phone rings(dir, 0, {"5550300"}, Phone::Rings);
  ASSERT_TRUE(rings.AwaitRegistered(10s)) << rings.Output();
  Write("knock",
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$0.calls\"\necho >> \"$0.calls\"\n");
  fs::permissions(dir / "knock", fs::perms::owner_all);
  Configure("ring_seconds = 2\nretries = 1\nretry_seconds = 2\non_missed = " + (dir / "knock").string() +
            " {number} \"{name}\" {time} {reason}\n");
  Orders({OrderRecord("CARL O'NEIL", "555-0300", "0700")});
  CallRun();
  AwaitLog(" -- end: ", 1, 40s);
  std::string calls = AwaitLines(dir / "knock.calls", "]\n", 1, 10s);
  std::this_thread::sleep_for(2s);  // a second run would show by now
  calls = ReadSmallFile(dir / "knock.calls");
  EXPECT_EQ(calls, "[555-0300][CARL O'NEIL][07:00][not answered after 2 attempts]\n");
}

TEST_F(WholeWayTest, ADialerKilledMidCallIsStartedAgainAndPlacesEveryCallOnce) {
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::string> records;
  for (int p = 0; p < 4; ++p) {
    std::string number = "555040" + std::to_string(p);
    records.push_back(OrderRecord("ROOM " + number, number, "0700"));
    phones.push_back(std::make_unique<Phone>(dir, p, std::vector<std::string>{number}, Phone::Answers));
  }
  for (auto& phone : phones) ASSERT_TRUE(phone->AwaitRegistered(10s)) << phone->Output();
  Write("voice/WKUP0700.zvd", Tone(6.0, 440));
  Configure("channels = 2\nretries = 1\nretry_seconds = 1\n");
  Orders(records);
  CallRun();
  for (auto end = Clock::now() + 20s; Clock::now() < end && phones[0]->Answered() + phones[1]->Answered() < 2;)
    std::this_thread::sleep_for(100ms);
  int dialer = RunningDialer(dir);
  ASSERT_GT(dialer, 0);
  ASSERT_EQ(phones[0]->Answered() + phones[1]->Answered(), 2) << "two calls in progress";
  kill(dialer, SIGKILL);
  for (auto end = Clock::now() + 10s; Clock::now() < end && kill(dialer, 0) == 0;)
    std::this_thread::sleep_for(100ms);

  Background again({(dir / "voice" / "zfax").string(), "dialer", dir.string()}, dir / "dialer.txt");
  std::string log = AwaitLog(" -- end: ", 4, 90s);
  for (const std::string& record : records) {
    std::string number = record.substr(30, 7);
    EXPECT_EQ(Count(log, number + " -- end: answered"), 1) << number << "\n" << log;
  }
  int calls = 0;
  for (auto& phone : phones) calls += phone->Answered();
  EXPECT_EQ(calls, 6) << "the two interrupted calls once more, the two waiting ones once";
  EXPECT_EQ(phones[2]->Answered(), 1);
  EXPECT_EQ(phones[3]->Answered(), 1);
}

}  // namespace
}  // namespace wkup::voice
