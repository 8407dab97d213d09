// What the PMS's records do to the orders: check-in with a language, the
// wake-up request, check-out, room change, the answers with their status,
// bad input, and a PMS faster than the orders.
#include <gtest/gtest.h>

#include <string>

#include "base/civil_date.h"
#include "pms/tests/pms_test_env.h"
#include "records/dir_lock.h"
#include "records/live_orders.h"

namespace wkup::pms::testing {
namespace {

using namespace std::chrono_literals;

class PmsOrdersTest : public PmsServiceTest {
 protected:
  void SetUp() override {
    PmsServiceTest::SetUp();
    Configure("rooms = 100-399\n");
    Start();
    Link();
  }

  static std::string Field(const LiveOrder& order, const RecordField& field) {
    std::string text(field.Of(order.record));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // The WA for room, once it came.
  PmsRecord AnswerFor(const std::string& room) {
    EXPECT_TRUE(pms.Await([&](const PmsRecord& r) { return r.type == "WA" && r.Get("RN") == room; }, kWait))
        << Journal();
    for (const PmsRecord& record : pms.ReceivedOf("WA"))
      if (record.Get("RN") == room) return record;
    return {};
  }

  int CallsLogLines(const std::string& text) {
    std::string log = wkup::testing::ReadFileBytes("calls.log");
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
};

TEST_F(PmsOrdersTest, ACheckInsLanguageAndNameMakeTheRequestsOrder) {
  const std::time_t when = std::time(nullptr) + 26 * 3600;
  pms.Send("GI|RN101|G#4711|GNAnna M\xc3\xbcller|GLDE|GA" + DateField(std::time(nullptr)) + "|GD" +
           DateField(when + 86400) + "|");
  pms.Send(Request("101", when));
  ASSERT_TRUE(pms.Sync(kWait));
  std::vector<LiveOrder> orders = OrdersOf("55101");
  ASSERT_EQ(orders.size(), 1u) << Journal();
  EXPECT_EQ(Field(orders[0], kNameField), "Anna M\x81ller");  // code page 437, as the forms store it
  EXPECT_EQ(Field(orders[0], kWakeTimeField), TimeField(when));
  EXPECT_EQ(Field(orders[0], kAddressField), "Room 101");
  EXPECT_EQ(orders[0].plan, OrderPlan::Once(LocalDate(when), "de"));
  EXPECT_EQ(CallsLogLines("55101 -- set by the PMS: once on " + IsoDateText(LocalDate(when))), 1);
  // The same request again: nothing doubled.
  pms.Send(Request("101", when));
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_EQ(OrdersOf("55101").size(), 1u);
  EXPECT_TRUE(JournalSays("was set already"));
  // A request without a check-in is named for the room.
  pms.Send(Request("102", when));
  ASSERT_TRUE(pms.Sync(kWait));
  ASSERT_EQ(OrdersOf("55102").size(), 1u);
  EXPECT_EQ(Field(OrdersOf("55102")[0], kNameField), "ROOM 102");
  EXPECT_TRUE(OrdersOf("55102")[0].plan.language.empty());
}

TEST_F(PmsOrdersTest, TheAnswerSaysHowTheCallEnded) {
  const std::time_t when = std::time(nullptr) + 3600;
  for (const char* room : {"101", "102", "103", "104", "105"}) pms.Send(Request(room, when));
  ASSERT_TRUE(pms.Sync(kWait));
  CallLine(when + 2, when, "55101", "handed to the dialer as x");
  CallLine(when - 60, when, "55101", "end: answered");  // before its minute: not its call
  CallLine(when + 3, when, "55102", "attempt 1 of 2: busy (486 Busy Here)");
  CallLine(when + 300, when, "55102", "end: not answered after 2 attempts");
  CallLine(when + 4, when, "55103", "end: not acknowledged after 3 attempts");  // answered, no key: no OK
  CallLine(when + 5, when, "55104", "end: missed (17 minutes late)");
  CallLine(when + 6, when, "55101", "end: acknowledged");
  EXPECT_EQ(AnswerFor("101").Get("AS"), "OK");
  EXPECT_EQ(AnswerFor("102").Get("AS"), "BY");
  EXPECT_EQ(AnswerFor("103").Get("AS"), "NR");
  EXPECT_EQ(AnswerFor("104").Get("AS"), "UR");
  EXPECT_EQ(AnswerFor("101").Text(), "WA|RN101|DA" + DateField(when) + "|TI" + TimeField(when) + "|ASOK|");
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_EQ(pms.ReceivedOf("WA").size(), 4u);  // 105's call has not ended
}

TEST_F(PmsOrdersTest, ACheckOutCancelsEveryLiveOrderOfTheRoomAndNoOther) {
  const std::time_t when = std::time(nullptr) + 3600;
  pms.Send(Request("101", when));
  pms.Send(Request("101", when + 86400));
  pms.Send(Request("102", when));
  ASSERT_TRUE(pms.Sync(kWait));
  WakeupRecord standing{};
  for (const RecordField& field : kRecordFields) field.Store(standing, "");
  kNameField.Store(standing, "DESK ORDER");
  kPhoneField.Store(standing, "55-101");  // dials as 55101
  kWakeTimeField.Store(standing, "0700");
  AppendOrder(standing);
  ASSERT_EQ(OrdersOf("55101").size(), 3u);
  pms.Send("GO|RN101|");
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_TRUE(OrdersOf("55101").empty());
  EXPECT_EQ(OrdersOf("55102").size(), 1u);
  EXPECT_EQ(CallsLogLines("cancelled by the PMS: check-out of room 101"), 3);
  // Its wake-ups are no longer waited for: a call that ends anyway gets no
  // answer.
  CallLine(when + 5, when, "55101", "end: cancelled (no live order for this number at " + TimeField(when) + ")");
  CallLine(when + 5, when, "55102", "end: answered");
  EXPECT_EQ(AnswerFor("102").Get("AS"), "OK");
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_EQ(pms.ReceivedOf("WA").size(), 1u);
}

TEST_F(PmsOrdersTest, HundredsOfRoomsCheckingOutAtOnce) {
  const std::time_t when = std::time(nullptr) + 3600;
  std::string requests;
  for (int room = 100; room < 400; ++room) requests += wkup::testing::Framed(Request(std::to_string(room), when));
  pms.SendBytes(requests);
  ASSERT_TRUE(pms.Sync(60s));
  ASSERT_EQ(ReadLiveOrders().size(), 300u);
  std::string checkOuts;
  for (int room = 100; room < 400; ++room)
    checkOuts += wkup::testing::Framed("GO|RN" + std::to_string(room) + "|");
  const auto start = std::chrono::steady_clock::now();
  pms.SendBytes(checkOuts);
  ASSERT_TRUE(pms.Sync(120s));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(ReadLiveOrders().empty());
  EXPECT_EQ(CallsLogLines("cancelled by the PMS: check-out"), 300);
  std::printf("300 check-outs applied in %lld ms\n", static_cast<long long>(took.count()));
}

TEST_F(PmsOrdersTest, ARoomChangeMovesTheOrdersAndTheAnswer) {
  const std::time_t when = std::time(nullptr) + 3600;
  pms.Send("GI|RN101|GNBert|");
  pms.Send(Request("101", when));
  pms.Send("GC|RN102|RO101|GLFR|");
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_TRUE(OrdersOf("55101").empty());
  ASSERT_EQ(OrdersOf("55102").size(), 1u);
  EXPECT_EQ(OrdersOf("55102")[0].plan, OrderPlan::Once(LocalDate(when), "fr"));
  EXPECT_EQ(Field(OrdersOf("55102")[0], kNameField), "Bert");
  EXPECT_EQ(CallsLogLines("55102 -- moved by the PMS: room 101 to room 102"), 1);
  CallLine(when + 5, when, "55102", "end: answered");
  EXPECT_EQ(AnswerFor("102").Get("AS"), "OK");
  // A move to a room that is not allowed moves nothing.
  pms.Send("GC|RN900|RO102|");
  ASSERT_TRUE(pms.Sync(kWait));
  EXPECT_TRUE(JournalSays("GC room 102: room 900 is not allowed (rooms)"));
}

TEST_F(PmsOrdersTest, BadRequestsAreAnsweredUnprocessedWithTheReason) {
  const std::time_t when = std::time(nullptr) + 3600;
  struct Case {
    std::string body;
    std::string answer;  // the WA, or "" for none
    std::string journal;
  } cases[] = {
      {"WR|RN101|DA260230|TI0630|", "WA|RN101|DA260230|TI0630|ASUR|", "the date \"260230\" does not exist"},
      {"WR|RN101|DA" + DateField(when) + "|TI2460|", "WA|RN101|DA" + DateField(when) + "|TI2460|ASUR|",
       "the time \"2460\" is no time of day"},
      {"WR|RN101|TI0630|", "WA|RN101|TI0630|ASUR|", "no date (DA)"},
      {Request("900", when), "WA|RN900|DA" + DateField(when) + "|TI" + TimeField(when) + "|ASUR|",
       "room 900 is not allowed (rooms)"},
      {Request("1 0\x1b[2J", when), "WA|DA" + DateField(when) + "|TI" + TimeField(when) + "|ASUR|",
       "\"1 0\\x1b[2J\" is no room number"},
      {Request("101", std::time(nullptr) - 120),
       "WA|RN101|DA" + DateField(std::time(nullptr) - 120) + "|TI" + TimeField(std::time(nullptr) - 120) +
           "|ASUR|",
       "has passed"},
      {"WR|RN101|RN102|DA" + DateField(when) + "|", "WA|RN101|DA" + DateField(when) + "|ASUR|", "given twice"},
      {"GO|RN901|", "", "GO room 901: room 901 is not allowed (rooms)"},
      {"XL|RN101|MT hello|", "", "a XL record is not one wkup takes: ignored"},
      {"WR|RN101|GN" + std::string(3000, 'x') + "|", "WA|RN101|ASUR|", "longer than any record the fields allow"},
  };
  for (const Case& c : cases) {
    const std::size_t before = pms.ReceivedOf("WA").size();
    pms.Send(c.body);
    ASSERT_TRUE(pms.Sync(kWait));
    std::vector<PmsRecord> answers = pms.ReceivedOf("WA");
    if (c.answer.empty()) {
      EXPECT_EQ(answers.size(), before) << c.body;
    } else {
      ASSERT_EQ(answers.size(), before + 1) << c.body;
      EXPECT_EQ(answers.back().Text(), c.answer) << c.body;
    }
    EXPECT_TRUE(JournalSays(c.journal, 2s)) << c.body << "\n" << Journal();
  }
  EXPECT_TRUE(ReadLiveOrders().empty());
  EXPECT_EQ(Journal().find('\x1b'), std::string::npos);  // the PMS's text escaped
}

// Records come faster than the orders take them (the orders' lock is held
// meanwhile): wkup reads no more than it applies, the PMS's bytes wait in
// the sockets, and once the orders move every record is applied.
TEST_F(PmsOrdersTest, APmsFasterThanTheOrdersLosesNothing) {
  const std::time_t when = std::time(nullptr) + 3600;
  std::string flood;
  int requests = 0;
  for (int i = 0; i < 40000; ++i) {
    if (i % 200 == 0) {
      flood += wkup::testing::Framed(Request(std::to_string(100 + requests), when));
      ++requests;
    } else {
      flood +=
          wkup::testing::Framed("GI|RN" + std::to_string(100 + i % 300) + "|GNGuest " + std::to_string(i) + "|");
    }
  }
  std::size_t sent = 0;
  pms.LimitSendBuffer(16384);
  {
    ExclusiveDirectoryLock held;
    // Whatever the PMS can push until nothing more goes for a second.
    auto quiet = std::chrono::steady_clock::now() + 1s;
    while (sent < flood.size() && std::chrono::steady_clock::now() < quiet) {
      std::size_t some = pms.SendSome(flood.substr(sent, 65536));
      if (some > 0) quiet = std::chrono::steady_clock::now() + 1s;
      sent += some;
      if (some == 0) usleep(10000);
    }
    std::printf("sent %zu of %zu bytes while the orders were locked\n", sent, flood.size());
    EXPECT_LT(sent, flood.size() / 2);
    EXPECT_TRUE(ReadLiveOrders().empty());
  }
  pms.SendBytes(flood.substr(sent));
  ASSERT_TRUE(pms.Sync(120s));
  EXPECT_EQ(ReadLiveOrders().size(), static_cast<std::size_t>(requests));
  EXPECT_EQ(pms.ReceivedOf("WA").size(), 0u);
}

}  // namespace
}  // namespace wkup::pms::testing
