#include "voice/self_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "base/failure.h"
#include "records/live_orders.h"
#include "voice/escalation.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::OrderRecord;
using testing::VoiceDirTest;

WakeupRecord Record(const std::string& bytes) {
  WakeupRecord record{};
  std::memcpy(&record, bytes.data(), kRecordSize);
  return record;
}

// The display name as the From header carries it, quoted or not (libre
// hands it over without its quotes): unquoted once, decoded from UTF-8 into
// code page 437, never escaped into the record.
TEST(CallerNameTest, UnquotedOnceDecodedIntoCodePage437CutToTheField) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "By telephone"},
      {"\"\"", "By telephone"},
      {"\"Ann Smith\"", "Ann Smith"},
      {"Ann Smith", "Ann Smith"},
      {"\"Ann \\\"Q\\\" Smith\"", "Ann \"Q\" Smith"},
      {"\\\"VIP\\\"", "\"VIP\""},
      {"back\\\\slash", "back\\slash"},
      {"\"\xC3\x89mile Gro\xC3\x9F\"", "\x90mile Gro\xE1"},
      {"M\xC3\xBCller", "M\x81ller"},
      {"\xC5\x81ucja \xC5\xA0imek", "Lucja Simek"},  // look-alikes for what code page 437 lacks
      {"\xE2\x80\x9C" "Bob\xE2\x80\x9D", "\"Bob\""},
      {"\xE6\x9D\xB1", "?"},                       // nothing like it
      {"a\x1b[31mb\x7f\xC2\x9B" "c", "a[31mbc"},     // control characters dropped
      {"bad\xC3", "bad"},                            // not UTF-8
      {"\"" + std::string(40, 'x') + "\"", std::string(30, 'x')},
  };
  for (const auto& [display, name] : cases) EXPECT_EQ(CallerName(display), name) << display;
}

TEST(PhoneDialogueTest, AStrangerHearsThatTheServiceIsNotAvailable) {
  PhoneDialogue dialogue(false, std::nullopt);
  PhoneDialogue::Reply reply = dialogue.Start();
  EXPECT_EQ(reply.say, std::vector<std::string>{kNotAvailableText});
  EXPECT_TRUE(reply.hangUp);
  EXPECT_FALSE(dialogue.Key('1').change);
}

TEST(PhoneDialogueTest, TheTimeSetIsSaidThenFourDigitsAreReadBackAndConfirmed) {
  PhoneDialogue dialogue(true, "0700");
  EXPECT_EQ(dialogue.Start().say, (std::vector<std::string>{IsSetText("0700"), kEnterTimeText}));
  EXPECT_EQ(IsSetText("0700"), "Your wake-up call is set for seven o'clock in the morning.");
  for (char key : std::string("063")) EXPECT_TRUE(dialogue.Key(key).say.empty());
  PhoneDialogue::Reply readBack = dialogue.Key('0');
  EXPECT_EQ(readBack.say, (std::vector<std::string>{"six thirty in the morning.", kChoicesText}));
  EXPECT_FALSE(dialogue.Key('7').change) << "only 1, 2 or * once the time is read back";
  PhoneDialogue::Reply chosen = dialogue.Key('1');
  EXPECT_TRUE(chosen.change);
  EXPECT_EQ(chosen.time, "0630");
  PhoneDialogue::Reply done = dialogue.Done(false, true);
  EXPECT_EQ(done.say,
            std::vector<std::string>{"Your wake-up call is set for six thirty in the morning. Goodbye."});
  EXPECT_TRUE(done.hangUp);
}

TEST(PhoneDialogueTest, TwoCancelsAndStarStartsAgain) {
  PhoneDialogue dialogue(true, "0700");
  dialogue.Start();
  for (char key : std::string("18")) dialogue.Key(key);
  EXPECT_EQ(dialogue.Key('*').say, std::vector<std::string>{kEnterTimeText});
  for (char key : std::string("183")) dialogue.Key(key);
  EXPECT_EQ(dialogue.Key('0').say[0], "six thirty in the evening.");
  PhoneDialogue::Reply cancel = dialogue.Key('2');
  EXPECT_TRUE(cancel.change);
  EXPECT_FALSE(cancel.time);
  EXPECT_EQ(dialogue.Done(true, true).say, std::vector<std::string>{kCancelledText});
  EXPECT_EQ(PhoneDialogue(true, std::nullopt).Done(true, true).say,
            std::vector<std::string>{kNothingToCancelText});
  EXPECT_EQ(dialogue.Done(false, false).say, std::vector<std::string>{kNotChangedText});
}

TEST(PhoneDialogueTest, ThreeTimesNotATimeEndsTheCall) {
  PhoneDialogue dialogue(true, std::nullopt);
  dialogue.Start();
  const char* wrong[] = {"2460", "0790", "9999"};
  for (int i = 0; i < 3; ++i) {
    PhoneDialogue::Reply reply;
    for (char key : std::string(wrong[i])) reply = dialogue.Key(key);
    EXPECT_EQ(reply.say.front(), kNotATimeText);
    EXPECT_EQ(reply.hangUp, i == 2) << wrong[i];
    EXPECT_FALSE(reply.change);
  }
  EXPECT_TRUE(dialogue.Key('1').say.empty());
}

using ApplyByPhoneTest = VoiceDirTest;

TEST_F(ApplyByPhoneTest, AddsChangesAndCancelsAsTheDeskDoes) {
  std::string desk = OrderRecord("Desk Guest", "5550999", "0600");
  Write("wkupinfo.dat", desk);
  EXPECT_EQ(WakeTimeFor("5550101"), std::nullopt);
  EXPECT_EQ(ApplyByPhone("5550101", "Ann Smith", "0630"), PhoneChange::Added);
  std::string added = std::string("Ann Smith") + std::string(21, ' ') + "5550101" + std::string(7, ' ') + "0630" +
                      std::string(25 + 20 + 2 + 10, ' ');
  ASSERT_EQ(added.size(), 105u);
  EXPECT_EQ(Read("wkupinfo.dat"), desk + added);
  EXPECT_EQ(WakeTimeFor("5550101"), "0630");

  EXPECT_EQ(ApplyByPhone("5550101", "Other Name", "0700"), PhoneChange::Changed);
  std::string changed = added;
  changed.replace(44, 4, "0700");
  EXPECT_EQ(Read("wkupinfo.dat"), desk + changed) << "only the time changes";

  EXPECT_EQ(ApplyByPhone("5550101", "Ann Smith", std::nullopt), PhoneChange::Cancelled);
  std::string deleted = changed;
  deleted.replace(0, 30, "deleted" + std::string(23, ' '));
  deleted.replace(30, 14, "deleted" + std::string(7, ' '));
  EXPECT_EQ(Read("wkupinfo.dat"), desk + deleted);
  EXPECT_EQ(WakeTimeFor("5550101"), std::nullopt);
  EXPECT_EQ(ApplyByPhone("5550101", "Ann Smith", std::nullopt), PhoneChange::NothingToCancel);
  EXPECT_EQ(Read("wkupinfo.dat"), desk + deleted);
}

// The desk types 555-0606; the guest calls from 5550606 (issue of a second
// order and a call at 06:00 the guest had moved to 06:30).
TEST_F(ApplyByPhoneTest, TheDesksOrderIsFoundAsItIsDialledAndKeepsItsPhoneAndDays) {
  const std::string typed[] = {"555-0606", "555 0606", "(555) 0606"};
  for (const std::string& phone : typed) {
    SCOPED_TRACE(phone);
    Write("wkupinfo.dat", OrderRecord("Desk Guest", phone, "0600"));
    std::remove("wkupinfo.plan");
    EXPECT_EQ(WakeTimeFor("5550606"), "0600");
    EXPECT_EQ(ApplyByPhone("5550606", "By telephone", "0630"), PhoneChange::Changed);
    std::string changed = OrderRecord("Desk Guest", phone, "0630");
    EXPECT_EQ(Read("wkupinfo.dat"), changed) << "no second order; the Phone as the desk typed it";
    EXPECT_EQ(ApplyByPhone("5550606", "By telephone", std::nullopt), PhoneChange::Cancelled);
    EXPECT_EQ(WakeTimeFor("5550606"), std::nullopt);
  }
  // A dated order stays dated when the guest moves its time.
  Write("wkupinfo.dat", "");
  AppendOrder(Record(OrderRecord("Desk Guest", "555-0606", "0600")), OrderPlan::Once({2030, 6, 3}, "de"));
  EXPECT_EQ(ApplyByPhone("5550606", "By telephone", "0645"), PhoneChange::Changed);
  std::vector<LiveOrder> orders = FindLiveOrders("555-0606");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(std::string(kWakeTimeField.Of(orders[0].record)), "0645");
  EXPECT_EQ(orders[0].plan, OrderPlan::Once({2030, 6, 3}, "de"));
}

TEST(EscalationTextTest, NamesTheGuestNumberTimeAndAddress) {
  EXPECT_EQ(EscalationText("M\x81LLER", "555-0410", "07:00", "1 High Street"),
            "Wake-up call not answered: M\xC3\xBCLLER, number 5 5 5 0 4 1 0, wake-up time seven o'clock in the "
            "morning, 1 High Street. Please press any key on your telephone.");
  EXPECT_EQ(EscalationText("", "101", "AB12", ""),
            "Wake-up call not answered: no name, number 1 0 1, wake-up time AB12. Please press any key on your "
            "telephone.");
}

}  // namespace
}  // namespace wkup::voice
