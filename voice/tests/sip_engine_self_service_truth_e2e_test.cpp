// What a guest hears on their own telephone is true: an order the desk
// typed with a dash is the dialled number's, said, changed and cancelled;
// a cancel takes every order of the number and says so; a caller who stops
// hears "Goodbye."; a call set by telephone rings on its one day and is
// deleted after it. Baresip telephones through kamailio, recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "base/local_time.h"
#include "records/live_orders.h"
#include "voice/message.h"
#include "voice/phone_prompts.h"
#include "voice/tests/self_service_env.h"

namespace wkup::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// A prompt heard: alike to what was said, as G.711 keeps it; another
// prompt's speech is not.
constexpr double kHeard = 0.9;
constexpr double kNotHeard = 0.5;

std::string Hhmm(std::time_t when) { return LocalTimeText(when, "%H%M"); }

std::string Words(const std::string& hhmm) { return ClockTimeWords(*ParseClockTime(hhmm)); }

class GuestHearsTest : public SelfServiceTest {
 protected:
  // Whether the dialer made the prompt of text (and so said it).
  bool Said(const std::string& text, const std::set<fs::path>& made) const {
    return made.count(PromptOf(text)) > 0;
  }

  // What the guest's telephone heard on its call n (from 0).
  static std::vector<int16_t> Heard(const Phone& guest, size_t n) {
    std::vector<fs::path> heard = HeardRecordings(guest.Recordings());
    return n < heard.size() ? HeardSamples(heard[n]) : std::vector<int16_t>{};
  }
  // How alike the end of heard is to texts said last.
  double EndsWith(const std::vector<int16_t>& heard, const std::vector<std::string>& texts) const {
    std::vector<int16_t> said = SaidSamples(texts);
    return Likeness(heard, static_cast<long>(heard.size()) - static_cast<long>(said.size()), said);
  }
};

// The desk types 555-0606; the guest calls from 5550606: the call is said
// to be set, moved to 06:30 in place (the Phone as typed, still daily, no
// second order), and cancelled by a 2 alone. The record file byte for byte.
TEST_F(GuestHearsTest, AnOrderTypedWithADashIsTheDialledNumbersToSayToChangeAndToCancel) {
  Configure("self_service = yes\nself_service_numbers = 55501** 55506**\n");
  const std::string desk = OrderRecord("DESK GUEST", "555-0606", "0600");
  const std::string other = OrderRecord("OTHER GUEST", "555-0607", "0600");
  WholeWayTest::Orders({desk, other});
  StartAnswering();
  auto guest = Guest(0, "5550606", true);

  const std::vector<std::string> first = {
      "Your wake-up call is set for six o'clock in the morning, every day.",
      "To cancel it, press 2. To change it, enter the new time as four digits."};
  // The guest listens to the whole first prompt (about 9 s), then types.
  ASSERT_TRUE(CallIn(*guest, "06301", 40s, 10500ms)) << guest->Output();
  EXPECT_EQ(Orders(), OrderRecord("DESK GUEST", "555-0606", "0630") + other)
      << "the desk's order changed in place, its Phone as typed";

  ASSERT_TRUE(CallIn(*guest, "2")) << guest->Output();
  std::string cancelled = OrderRecord("deleted", "deleted", "0630");
  EXPECT_EQ(Orders(), cancelled + other) << "marked deleted as the delete form marks it";

  std::set<fs::path> made = PromptsMade();
  for (const std::string& text : first) EXPECT_TRUE(Said(text, made)) << text;
  EXPECT_TRUE(Said("Six thirty in the morning, every day.", made));
  EXPECT_TRUE(Said("Your wake-up call is set for six thirty in the morning, every day. Goodbye.", made));
  EXPECT_TRUE(Said("Your wake-up call is set for six thirty in the morning, every day.", made));
  EXPECT_TRUE(Said("Your wake-up call is cancelled. Goodbye.", made));
  EXPECT_FALSE(Said(kEnterTimeText, made)) << "a call was set each time";
  EXPECT_FALSE(Said(kNothingToCancelText, made));

  // What the guest heard first: the two prompts, whole.
  std::vector<int16_t> heard = Heard(*guest, 0);
  EXPECT_GT(Likeness(heard, 0, SaidSamples(first)), kHeard) << guest->Output();
  EXPECT_LT(Likeness(heard, 0, SaidSamples({kEnterTimeText})), kNotHeard);
  // And last, after the 2: the cancel.
  EXPECT_GT(EndsWith(Heard(*guest, 1), {"Your wake-up call is cancelled. Goodbye."}), kHeard);

  std::string log = AwaitLog("by phone: ", 2, 5s);
  EXPECT_THAT(log, HasSubstr("5550606 -- by phone: 0630 set for 5550606 (daily)")) << log;
  EXPECT_THAT(log, HasSubstr("5550606 -- by phone: cancelled for 5550606")) << log;
}

// Two orders of one number (the desk typed it twice, once with a dash):
// the first prompt says both and offers the cancel; a 2 alone cancels both,
// and the guest hears so. Another room's order stays.
TEST_F(GuestHearsTest, ACancelTakesEveryOrderOfTheNumberAndSaysSo) {
  const std::string other = OrderRecord("OTHER GUEST", "5550102", "0600");
  WholeWayTest::Orders(
      {OrderRecord("DESK GUEST", "555-0101", "0600"), other, OrderRecord("DESK GUEST", "5550101", "0700")});
  StartAnswering();
  auto guest = Guest(0, "5550101", true);
  auto pressed = Clock::now();
  ASSERT_TRUE(CallIn(*guest, "2")) << guest->Output();
  EXPECT_GE(Clock::now() - pressed, 3s) << "a 2 alone waits for a time typed on";
  EXPECT_EQ(Orders(),
            OrderRecord("deleted", "deleted", "0600") + other + OrderRecord("deleted", "deleted", "0700"));

  std::set<fs::path> made = PromptsMade();
  EXPECT_TRUE(
      Said("Your wake-up calls are set for six o'clock in the morning, every day and seven o'clock in the "
           "morning, every day.",
           made));
  EXPECT_TRUE(
      Said("To cancel them all, press 2. To change the next one, enter its new time as four digits.", made));
  const std::string done = "Your wake-up calls are cancelled. Goodbye.";
  EXPECT_TRUE(Said(done, made));
  std::vector<int16_t> heard = Heard(*guest, 0);
  EXPECT_GT(EndsWith(heard, {done}), kHeard);
  EXPECT_LT(EndsWith(heard, {"Your wake-up call is cancelled. Goodbye."}), kNotHeard);
  EXPECT_THAT(AwaitLog("by phone: cancelled", 1, 5s), HasSubstr("by phone: cancelled for 5550101 (2 orders)"));
}

// A caller who says nothing, and one who types two digits and stops: each
// hears "Goodbye." after 10 s of silence, then the hotel hangs up.
TEST_F(GuestHearsTest, ACallerWhoStopsHearsGoodbyeBeforeTheHangUp) {
  WholeWayTest::Orders({});
  StartAnswering();
  auto guest = Guest(0, "5550103", true);
  for (const std::string keys : {"", "06"}) {
    SCOPED_TRACE("keys \"" + keys + "\"");
    auto started = Clock::now();
    ASSERT_TRUE(CallIn(*guest, keys, 30s)) << guest->Output();
    EXPECT_GE(Clock::now() - started, 10s) << "10 s of silence first";
  }
  EXPECT_TRUE(Said(kGoodbyeText, PromptsMade()));
  const std::vector<int16_t> enter = SaidSamples({kEnterTimeText}), goodbye = SaidSamples({kGoodbyeText});
  for (size_t call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    std::vector<int16_t> heard = Heard(*guest, call);
    EXPECT_GT(EndsWith(heard, {kGoodbyeText}), kHeard) << "Goodbye, last";
    // The recording holds what reached the telephone, the silence left out:
    // the first prompt (whole, or up to the first key) and Goodbye.
    const double seconds = static_cast<double>(heard.size()) / kSampleRate;
    const double whole = static_cast<double>(enter.size() + goodbye.size()) / kSampleRate;
    if (call == 0) {
      EXPECT_GT(Likeness(heard, 0, enter), kHeard) << "the first prompt, whole";
      EXPECT_NEAR(seconds, whole, 0.3);
    } else {
      EXPECT_GT(seconds, static_cast<double>(goodbye.size()) / kSampleRate + 0.3);
      EXPECT_LT(seconds, whole);
    }
  }
  EXPECT_EQ(Orders(), "") << "nothing stored";
}

// Set by telephone for a time that has passed today, the call is for
// tomorrow: the call run of that minute today does not ring it. Moved to a
// time still to come today, it rings today, once, and the order is
// deleted after the call.
TEST_F(GuestHearsTest, AOnceCallSetByPhoneRingsOnItsDayOnlyAndIsDeletedAfter) {
  WholeWayTest::Orders({});
  StartAnswering();
  auto guest = Guest(0, "5550101");
  const std::time_t now = std::time(nullptr);
  const std::string past = Hhmm(now - 120), coming = Hhmm(now + 120);
  const CivilDate today = LocalDate(now), pastDay = LocalDate(now - 120 + 86400), comingDay = LocalDate(now + 120);

  ASSERT_TRUE(CallIn(*guest, past + "1")) << guest->Output();
  EXPECT_EQ(Orders(), PhoneOrder("By telephone", "5550101", past));
  std::vector<LiveOrder> orders = FindLiveOrders("5550101");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].plan, OrderPlan::Once(pastDay));
  const int answered = guest->Answered();
  CallRunAt(past);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(guest->Answered(), answered) << "not rung on another day";
  EXPECT_THAT(Read("calls.log"), ::testing::Not(HasSubstr("WKUP" + past + ".zvd")));

  ASSERT_TRUE(CallIn(*guest, coming + "1")) << guest->Output();
  EXPECT_TRUE(Said("Your wake-up call is set for " + std::string(pastDay == today ? "today" : "tomorrow") +
                       " at " + Words(past) + ".",
                   PromptsMade()));
  EXPECT_EQ(Orders(), PhoneOrder("By telephone", "5550101", coming)) << "moved, not a second order";
  orders = FindLiveOrders("5550101");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].plan, OrderPlan::Once(comingDay));

  CallRunAt(coming);
  std::string log = AwaitLog("WKUP" + coming + ".zvd 5550101 -- end: ", 1, 60s);
  EXPECT_THAT(log, HasSubstr("WKUP" + coming + ".zvd 5550101 -- end: answered")) << log;
  EXPECT_TRUE(Eventually([&] { return Orders() == PhoneOrder("deleted", "deleted", coming); }, 10s))
      << "deleted after its one call: " << Orders();
  EXPECT_TRUE(FindLiveOrders("5550101").empty());
  EXPECT_THAT(log, HasSubstr("by phone: " + past + " set for 5550101 (once " + IsoDateText(pastDay) + ")")) << log;
  EXPECT_THAT(log, HasSubstr("by phone: " + coming + " set for 5550101 (once " + IsoDateText(comingDay) + ")"))
      << log;
}

}  // namespace
}  // namespace wkup::voice
