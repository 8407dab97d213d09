// wkup-pms's link as the PMS sees it: link start, keep-alive, who may
// connect, a cable cut in the middle of a record, a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pms/tests/pms_test_env.h"
#include "records/live_orders.h"

namespace wkup::pms::testing {
namespace {

using namespace std::chrono_literals;

class PmsLinkTest : public PmsServiceTest {};

TEST_F(PmsLinkTest, LinkStartDescribesWhatWkupTakesAndSends) {
  Configure();
  Start();
  Link();
  EXPECT_EQ(pms.Description().substr(0, 3), "LD|");
  EXPECT_NE(pms.Description().find("|IFPB|"), std::string::npos);
  const std::map<std::string, std::string> wanted = {{"GI", "RNGNGLGAGD"}, {"GO", "RN"},     {"GC", "RNROGNGLGD"},
                                                     {"WR", "RNDATI"},     {"WC", "RNDATI"}, {"WA", "RNDATIAS"}};
  EXPECT_EQ(pms.Wanted(), wanted);
  EXPECT_TRUE(JournalSays("connected to the PMS at 127.0.0.1"));
}

TEST_F(PmsLinkTest, KeepAliveHoldsAQuietLinkAndASilentOneIsDropped) {
  Configure();
  Start();
  Link();
  // Quiet for three periods: wkup's LAs, answered, keep it.
  const auto until = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < until) {
    pms.Pump();
    usleep(50000);
  }
  EXPECT_TRUE(pms.Connected());
  EXPECT_TRUE(pms.Sync(kWait));
  // A PMS that answers nothing: dropped after three periods.
  sleep(7);
  EXPECT_TRUE(pms.AwaitClosed(2s));
  EXPECT_TRUE(JournalSays("lost: nothing received for 6 s"));
  // And it may come back.
  Link();
  EXPECT_TRUE(pms.Sync(kWait));
}

TEST_F(PmsLinkTest, OnlyThePeersOfAllowMayConnect) {
  Configure();
  std::string conf = wkup::testing::ReadFileBytes("pms.conf");
  wkup::testing::WriteFileBytes("pms.conf", conf.replace(conf.find("allow = 127.0.0.1"), 17, "allow = 192.0.2.9"));
  Start();
  ASSERT_TRUE(pms.Connect("127.0.0.1", port, kWait));
  EXPECT_FALSE(pms.LinkUp(3s));
  EXPECT_FALSE(pms.Connected());
  EXPECT_TRUE(JournalSays("refused a connection from 127.0.0.1: not in allow"));
  EXPECT_EQ(Journal().find("connected to the PMS"), std::string::npos);
}

TEST_F(PmsLinkTest, SettingsOthersCouldHaveWrittenAreRefused) {
  Configure();
  chmod("pms.conf", 0666);
  Start();
  EXPECT_NE(Exit(), 0);
  EXPECT_NE(Journal().find("refused " + (dir / "pms.conf").string()), std::string::npos) << Journal();
}

TEST_F(PmsLinkTest, ACutInTheMiddleOfARecordLosesNothingAcknowledgedAndDoublesNothing) {
  Configure();
  Start();
  Link();
  const std::time_t when = std::time(nullptr) + 3 * 3600;
  const std::string request = Request("101", when);
  // Half a request, then the cable cut: dropped, never half applied.
  pms.SendBytes(wkup::testing::Framed(request).substr(0, 12));
  usleep(300000);
  pms.Cut();
  EXPECT_TRUE(JournalSays("a record cut off by the link's end was dropped"));
  Link();
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_TRUE(OrdersOf("55101").empty());
  // The PMS sends again what was not acknowledged: the request whole.
  pms.Send(request);
  ASSERT_TRUE(pms.Sync(kWait));
  ASSERT_EQ(OrdersOf("55101").size(), 1u);
  // A request sent whole and cut off before its acknowledgement is sent
  // again by the PMS: still one order.
  pms.Send(Request("102", when));
  pms.Cut();
  Link();
  pms.Send(Request("102", when));
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_EQ(OrdersOf("55102").size(), 1u);
  EXPECT_EQ(OrdersOf("55101").size(), 1u);
}

TEST_F(PmsLinkTest, AnswersWaitingForTheLinkAreKeptAndSentInOrderOnce) {
  Configure();
  Start();
  Link();
  const std::time_t when = std::time(nullptr) + 3600;
  for (const char* room : {"101", "102", "103"}) pms.Send(Request(room, when));
  ASSERT_TRUE(pms.Sync(kWait));
  pms.Cut();
  // The calls end while the link is down, and wkup-pms is restarted.
  CallLine(when + 5, when, "55102", "end: answered");
  CallLine(when + 6, when, "55101", "end: not answered after 4 attempts");
  ASSERT_TRUE(JournalSays("room 101, "));
  EXPECT_EQ(Stop(), 0);
  Start();
  CallLine(when + 7, when, "55103", "end: acknowledged");
  Link();
  ASSERT_TRUE(pms.Await([](const PmsRecord& r) { return r.type == "WA" && r.Get("RN") == "103"; }, kWait));
  std::vector<PmsRecord> answers = pms.ReceivedOf("WA");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].Text(), "WA|RN102|DA" + DateField(when) + "|TI" + TimeField(when) + "|ASOK|");
  EXPECT_EQ(answers[1].Get("AS"), "NR");
  EXPECT_EQ(answers[2].Get("AS"), "OK");
  // Acknowledged by the next LA: a new link sends none of them again.
  ASSERT_TRUE(pms.Sync(kWait));
  pms.Cut();
  Link();
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_TRUE(pms.ReceivedOf("WA").size() == 3u);
}

// wkup connects to the PMS, and again after the link is lost.
TEST_F(PmsLinkTest, ConnectsToThePmsAndReconnectsWithBackoff) {
  pms.Listen();
  wkup::testing::WriteFileBytes("pms.conf", "connect = 127.0.0.1:" + std::to_string(pms.Port()) +
                                                "\nalive_seconds = 2\ntelephone = prefix 55\n");
  chmod("pms.conf", 0644);
  Start();
  ASSERT_TRUE(pms.Accept(kWait));
  ASSERT_TRUE(pms.LinkUp(kWait));
  pms.Send(Request("101", std::time(nullptr) + 3600));
  ASSERT_TRUE(pms.Sync(kWait));
  pms.Cut();
  ASSERT_TRUE(pms.Accept(kWait)) << Journal();
  ASSERT_TRUE(pms.LinkUp(kWait));
  EXPECT_TRUE(pms.Sync(kWait));
  EXPECT_EQ(OrdersOf("55101").size(), 1u);
  EXPECT_TRUE(JournalSays("trying again in 1 s"));
}

TEST_F(PmsLinkTest, LeEndsTheLinkAndStopSendsLe) {
  Configure();
  Start();
  Link();
  EXPECT_TRUE(pms.End(kWait));
  EXPECT_EQ(pms.ReceivedOf("LE").size(), 1u);
  Link();
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(pms.AwaitClosed(kWait));
  EXPECT_EQ(pms.ReceivedOf("LE").size(), 2u);
}

}  // namespace
}  // namespace wkup::pms::testing
