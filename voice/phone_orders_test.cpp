#include "voice/phone_orders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "records/live_orders.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

using testing::OrderRecord;
using testing::VoiceDirTest;

// Monday 2030-06-03, 22:00 local time.
const CivilDate kMonday{2030, 6, 3};
const std::time_t kNow = LocalMoment(kMonday, 22, 0);

CivilDate Day(int day) { return {2030, 6, day}; }

// An order as the telephone appends it: Name, Phone and WakeTime, the rest blank.
std::string PhoneOrder(const std::string& name, const std::string& phone, const std::string& time) {
  return name + std::string(30 - name.size(), ' ') + phone + std::string(14 - phone.size(), ' ') + time +
         std::string(57, ' ');
}

WakeupRecord Record(const std::string& bytes) {
  WakeupRecord record{};
  std::memcpy(&record, bytes.data(), kRecordSize);
  return record;
}

TEST(NextCallDayTest, TheFirstDayFromTheTimesNextOccurrenceOnWhichTheOrderRings) {
  const struct {
    const char* time;
    OrderPlan plan;
    std::optional<CivilDate> next;
  } cases[] = {
      {"0630", {}, Day(4)},
      {"2330", {}, Day(3)},
      {"2200", {}, Day(4)},  // this very minute has been called
      {"0630", OrderPlan::Once(Day(4)), Day(4)},
      {"0630", OrderPlan::Once(Day(3)), std::nullopt},  // its call was this morning
      {"2330", OrderPlan::Once(Day(3)), Day(3)},
      {"0630", OrderPlan::Once(Day(10)), Day(10)},
      {"0630", OrderPlan::Stay(Day(1), Day(5)), Day(4)},
      {"0630", OrderPlan::Stay(Day(6), Day(8)), Day(6)},
      {"0630", OrderPlan::Stay(Day(1), Day(3)), std::nullopt},
      {"7:00", {}, std::nullopt},
      {"2460", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NextCallDay(c.time, c.plan, kNow), c.next) << c.time << " " << c.plan.DaysText();
}

TEST(TimeSetByPhoneTest, ANewCallIsForTheNextOccurrenceAndAnOrdersDaysAreKeptWhileTheyStillCome) {
  const struct {
    const char* time;
    std::optional<OrderPlan> changed;
    PhoneOrderDays days;
    OrderPlan plan;
    CivilDate next;
  } cases[] = {
      {"0630", std::nullopt, PhoneOrderDays::Once, OrderPlan::Once(Day(4)), Day(4)},
      {"2330", std::nullopt, PhoneOrderDays::Once, OrderPlan::Once(Day(3)), Day(3)},
      {"0630", std::nullopt, PhoneOrderDays::Daily, {}, Day(4)},
      // The desk's standing order stays standing, in its language.
      {"0630",
       OrderPlan{OrderDays::Daily, {}, {}, "de"},
       PhoneOrderDays::Once,
       {OrderDays::Daily, {}, {}, "de"},
       Day(4)},
      // A call for one day is for the time's next occurrence.
      {"0630", OrderPlan::Once(Day(10), "fr"), PhoneOrderDays::Daily, OrderPlan::Once(Day(4), "fr"), Day(4)},
      {"0630", OrderPlan::Once(Day(2)), PhoneOrderDays::Once, OrderPlan::Once(Day(4)), Day(4)},
      {"0630", OrderPlan::Stay(Day(1), Day(5)), PhoneOrderDays::Once, OrderPlan::Stay(Day(1), Day(5)), Day(4)},
      {"2330", OrderPlan::Stay(Day(1), Day(3)), PhoneOrderDays::Once, OrderPlan::Stay(Day(1), Day(3)), Day(3)},
      // The stay is over for 06:30: the guest still gets the call asked for.
      {"0630", OrderPlan::Stay(Day(1), Day(3), "it"), PhoneOrderDays::Once, OrderPlan::Once(Day(4), "it"), Day(4)},
  };
  for (const auto& c : cases) {
    PhoneCall set = TimeSetByPhone(c.time, c.changed, c.days, kNow);
    EXPECT_EQ(set, (PhoneCall{c.time, c.plan, c.next}))
        << c.time << " " << (c.changed ? c.changed->DaysText() : "new") << ": " << set.plan.DaysText();
  }
}

class ApplyByPhoneTest : public VoiceDirTest {
 protected:
  static std::string Time(const LiveOrder& order) { return std::string(kWakeTimeField.Of(order.record)); }
};

// The desk types 555-0606; the guest calls from 5550606: found, its time
// said, changed in place (no second order, its Phone as typed, its days
// kept) and cancelled.
TEST_F(ApplyByPhoneTest, TheDesksOrderIsFoundAsItIsDialledChangedInPlaceAndCancelled) {
  const std::string other = OrderRecord("Other Guest", "5550607", "0600");
  for (const std::string phone : {"555-0606", "555 0606", "(555) 0606"}) {
    SCOPED_TRACE(phone);
    Write("wkupinfo.dat", OrderRecord("Desk Guest", phone, "0600") + other);
    PhoneOrders found = OrdersOfTelephone("5550606", kNow);
    EXPECT_EQ(found.calls, (std::vector<PhoneCall>{{"0600", {}, Day(4)}}));
    EXPECT_EQ(found.changed, OrderPlan{});

    PhoneOutcome set = ApplyByPhone("5550606", "By telephone", "0630", PhoneOrderDays::Once, kNow);
    EXPECT_EQ(set.change, PhoneChange::Changed);
    EXPECT_EQ(set.set, (PhoneCall{"0630", {}, Day(4)})) << "the standing order stays daily";
    EXPECT_EQ(Read("wkupinfo.dat"), OrderRecord("Desk Guest", phone, "0630") + other)
        << "no second order; the Phone as the desk typed it";
    EXPECT_FALSE(std::filesystem::exists("wkupinfo.plan")) << "a daily order needs no entry";

    PhoneOutcome cancelled = ApplyByPhone("5550606", "By telephone", std::nullopt, PhoneOrderDays::Once, kNow);
    EXPECT_EQ(cancelled.change, PhoneChange::Cancelled);
    EXPECT_EQ(cancelled.cancelled, 1);
    EXPECT_EQ(Read("wkupinfo.dat"), OrderRecord("deleted", "deleted", "0630") + other);
    EXPECT_TRUE(OrdersOfTelephone("5550606", kNow).calls.empty());
    EXPECT_EQ(ApplyByPhone("5550606", "", std::nullopt, PhoneOrderDays::Once, kNow).change,
              PhoneChange::NothingToCancel);
  }
}

TEST_F(ApplyByPhoneTest, ANewCallIsAppendedOnceForItsDayOrDaily) {
  const std::string desk = OrderRecord("Desk Guest", "5550999", "0600");
  Write("wkupinfo.dat", desk);
  PhoneOutcome once = ApplyByPhone("5550101", "Ann Smith", "0630", PhoneOrderDays::Once, kNow);
  EXPECT_EQ(once.change, PhoneChange::Added);
  EXPECT_EQ(Read("wkupinfo.dat"), desk + PhoneOrder("Ann Smith", "5550101", "0630"));
  std::vector<LiveOrder> orders = FindLiveOrders("5550101");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].plan, OrderPlan::Once(Day(4)));

  PhoneOutcome daily = ApplyByPhone("5550102", "Bob", "2330", PhoneOrderDays::Daily, kNow);
  EXPECT_EQ(daily.set, (PhoneCall{"2330", {}, Day(3)}));
  orders = FindLiveOrders("5550102");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].plan, OrderPlan{});
}

// Several orders of one telephone (the desk's and the PMS's): all are said,
// the next first; a new time moves the next one only; 2 cancels them all.
TEST_F(ApplyByPhoneTest, SeveralOrdersAreAllSaidTheNextIsChangedAndACancelTakesThemAll) {
  const std::string other = OrderRecord("Other Guest", "5550607", "0700");
  Write("wkupinfo.dat", other);
  AppendOrder(Record(OrderRecord("Desk Guest", "555-0606", "0900")), OrderPlan::Once(Day(6)));
  AppendOrder(Record(OrderRecord("Desk Guest", "5550606", "0700")), {});
  AppendOrder(Record(OrderRecord("Desk Guest", "555 0606", "0500")), OrderPlan::Once(Day(3)));  // its day is over
  PhoneOrders found = OrdersOfTelephone("5550606", kNow);
  EXPECT_EQ(found.calls,
            (std::vector<PhoneCall>{{"0700", {}, Day(4)}, {"0900", OrderPlan::Once(Day(6)), Day(6)}}));

  PhoneOutcome set = ApplyByPhone("5550606", "By telephone", "0715", PhoneOrderDays::Once, kNow);
  EXPECT_EQ(set.change, PhoneChange::Changed);
  std::vector<LiveOrder> live = FindLiveOrders("5550606");
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(Time(live[0]), "0900");
  EXPECT_EQ(Time(live[1]), "0715") << "the next call's order";
  EXPECT_EQ(Time(live[2]), "0500");

  PhoneOutcome cancelled = ApplyByPhone("5550606", "By telephone", std::nullopt, PhoneOrderDays::Once, kNow);
  EXPECT_EQ(cancelled.change, PhoneChange::Cancelled);
  EXPECT_EQ(cancelled.cancelled, 3) << "every live order of the number";
  EXPECT_TRUE(FindLiveOrders("5550606").empty());
  EXPECT_EQ(FindLiveOrders("5550607").size(), 1u) << "another room's order stays";
}

// An order whose day is over (its call this morning, not yet ended) is no
// call set; a new time dates it anew rather than adding a second order.
TEST_F(ApplyByPhoneTest, AnOrderDatedForAnotherDayIsNotSetAndANewTimeDatesItAnew) {
  Write("wkupinfo.dat", "");
  AppendOrder(Record(OrderRecord("Desk Guest", "555-0606", "0600")), OrderPlan::Once(Day(3), "de"));
  PhoneOrders found = OrdersOfTelephone("5550606", kNow);
  EXPECT_TRUE(found.calls.empty());
  EXPECT_EQ(found.changed, OrderPlan::Once(Day(3), "de"));
  PhoneOutcome set = ApplyByPhone("5550606", "By telephone", "0645", PhoneOrderDays::Once, kNow);
  EXPECT_EQ(set.change, PhoneChange::Changed);
  std::vector<LiveOrder> live = FindLiveOrders("5550606");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(Time(live[0]), "0645");
  EXPECT_EQ(live[0].plan, OrderPlan::Once(Day(4), "de"));
}

}  // namespace
}  // namespace wkup::voice
