#include "voice/due_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "voice/spool.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice {
namespace {

struct Stored {
  std::string name, phone, time;
};

std::vector<Order> OrdersOf(const std::vector<Stored>& stored) {
  std::vector<Order> orders;
  for (const Stored& s : stored) {
    Order order;
    order.number = static_cast<int>(orders.size()) + 1;
    std::string bytes = testing::OrderRecord(s.name, s.phone, s.time);
    std::memcpy(&order.record, bytes.data(), sizeof order.record);
    orders.push_back(order);
  }
  return orders;
}

TEST(DueCallsTest, OneCallAMinuteAndTelephoneHoweverManyOrdersSayIt) {
  const std::vector<Stored> copies(60, {"ANNA", "555-0100", "1000"});
  std::vector<Stored> names;
  for (int i = 0; i < 30; ++i) names.push_back({"GUEST " + std::to_string(i), "555-0101", "0700"});
  struct Case {
    const char* what;
    std::vector<Stored> orders;
    std::vector<int> minutes;
  } cases[] = {
      {"60 copies of one order", copies, {600}},
      {"one telephone under 30 names", names, {420}},
      {"one telephone typed three ways",
       {{"A", "555-0100", "0700"}, {"B", "555 0100", "0700"}, {"C", " (555) 0100", "0700"}},
       {420}},
      {"one telephone at two minutes", {{"A", "555-0100", "0700"}, {"A", "555-0100", "0701"}}, {420, 421}},
      {"two telephones at one minute, in file order",
       {{"A", "555-0102", "0800"}, {"B", "555-0100", "0700"}, {"C", "555-0101", "0700"}},
       {480, 420, 420}},
      {"numbers that dial nothing", {{"A", "---", "0700"}, {"B", "", "0700"}, {"C", "() .;", "0700"}}, {}},
      {"deleted orders", {{"deleted", "deleted", "0700"}, {"A", "deleted", "0700"}}, {}},
      {"wake-up times the call run never calls",
       {{"A", "555-0100", "7:00"}, {"B", "555-0100", "2460"}, {"C", "555-0100", "07a0"}, {"D", "555-0100", ""}},
       {}},
      {"a minute of the night", {{"A", "555-0100", "0000"}, {"B", "555-0100", "2359"}}, {0, 1439}},
  };
  for (const Case& c : cases) EXPECT_EQ(DueCallMinutes(OrdersOf(c.orders)), c.minutes) << c.what;
}

// The calls due within a window after a moment: each at its minute's
// start, the window open at its start and closed at its end, across
// midnight.
TEST(DueCallsTest, TheCallsDueWithinAWindowAreThoseOfItsMinutes) {
  std::vector<Order> orders = OrdersOf({{"A", "555-0100", "0700"},
                                        {"B", "555-0101", "0700"},
                                        {"C", "555-0102", "0701"},
                                        {"D", "555-0103", "0000"},
                                        {"E", "555-0100", "0700"}});
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 21;
  local.tm_hour = 7;
  local.tm_isdst = -1;
  const std::time_t seven = std::mktime(&local);
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_isdst = -1;
  const std::time_t late = std::mktime(&local);
  struct Case {
    const char* what;
    std::time_t after, until;
    std::vector<std::time_t> times;
  } cases[] = {
      {"the minute ahead", seven - 30, seven + 30, {seven, seven}},
      {"two minutes", seven - 1, seven + 60, {seven, seven, seven + 60}},
      {"a minute that has begun is past", seven, seven + 59, {}},
      {"across midnight", late, late + 61, {late + 60}},
  };
  for (const Case& c : cases) EXPECT_EQ(DueCallTimes(orders, c.after, c.until), c.times) << c.what;
}

TEST(DueCallsTest, AnIncompleteLastRecordIsNoCall) {
  std::vector<Order> orders = OrdersOf({{"A", "555-0100", "0700"}, {"B", "555-0101", "0700"}});
  orders[1].bytes = 40;
  EXPECT_EQ(DueCallMinutes(orders), std::vector<int>{420});
}

// The dialer's jobs follow the same rule: numbers of one telephone name one
// job, whose name no byte of the number can turn into a path.
TEST(DueCallsTest, AJobIsNamedByTheCallsMinuteMessageAndDialString) {
  CallJob job;
  job.message = "WKUP0700.zvd";
  job.due = 1766300400;  // 2025-12-21 07:00 UTC
  std::string first;
  for (const char* number : {"555-0100", "555 0100", " (555) 0100\r\n", "5550100"}) {
    job.number = number;
    if (first.empty()) first = JobId(job);
    EXPECT_EQ(JobId(job), first) << number;
  }
  EXPECT_EQ(first, "202512210700-WKUP0700.zvd-5550100");
  job.number = "*31#0100";
  EXPECT_EQ(JobId(job), "202512210700-WKUP0700.zvd-*31#0100");
  job.message = "../x y";
  EXPECT_EQ(JobId(job), "202512210700-..%2Fx%20y-*31#0100");
}

}  // namespace
}  // namespace wkup::voice
