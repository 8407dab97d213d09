// The side store of the orders' days (records/order_plans.h) under crashes
// and several processes at once: purges and dated adds killed at random
// moments, and writers of every kind racing each other. After each, every
// order present has the days it was given, and no entry names another.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "records/live_orders.h"
#include "records/order_plans.h"
#include "records/record_file.h"
#include "tests/crash/process.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using Clock = std::chrono::steady_clock;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::TestProgram;
using testing::WriteFileBytes;

const std::string kTool = WKUP_RECORDS_TOOL_PATH;

WakeupRecord Record(const std::string& bytes) {
  WakeupRecord record{};
  std::memcpy(&record, bytes.data(), kRecordSize);
  return record;
}

// Guest i's days: every fourth once, every fifth a stay in German.
OrderPlan GuestPlan(int i) {
  if (i % 4 == 0) return OrderPlan::Once({2030, 6, 3});
  if (i % 5 == 0) return OrderPlan::Stay({2030, 6, 3}, {2030, 6, 9}, "de");
  return {};
}

// What wkup_records_tool gives TAG-i: "dated" once on 2030-01-01 + i days,
// "append" (the add form) none.
OrderPlan ToolPlan(const std::string& name) {
  std::size_t dash = name.find('-');
  const std::string tag = name.substr(0, dash);
  const int i = std::stoi(name.substr(dash + 1));
  if (tag == "K" || tag == "A" || tag == "B") return OrderPlan::Once(AddDays({2030, 1, 1}, i));
  return {};
}

// guests orders named "Guest i", every third one deleted, with GuestPlan.
struct Booked {
  std::string all;     // the record file
  std::string purged;  // without the deleted ones
};
Booked Book(int guests) {
  Booked booked;
  EditOrders([&](OrderEdit& edit) {
    for (int i = 0; i < guests; ++i) {
      const bool deleted = i % 3 == 1;
      const std::string record = MakeRecord("Guest " + std::to_string(i), "555-" + std::to_string(i), "0700");
      edit.Append(Record(record), deleted ? OrderPlan{} : GuestPlan(i));
      if (!deleted) booked.purged += record;
    }
  });
  EditOrders([](OrderEdit& edit) {
    for (const LiveOrder& order : edit.Live()) {
      const int i = std::stoi(TrimRight(kNameField.Of(order.record)).substr(6));
      if (i % 3 == 1) edit.Cancel(order);
    }
  });
  booked.all = ReadFileBytes(kRecordFileName);
  return booked;
}

// Every live order's days are the ones it was given; none is unmatched.
// Returns how many orders there are.
int CheckEveryOrdersDays() {
  int count = 0;
  OrderPlans plans = ForEachPlannedOrder([&](const Order& order, const OrderPlan& plan) {
    if (CallRunSkips(order.record)) return true;
    ++count;
    const std::string name = TrimRight(kNameField.Of(order.record));
    const OrderPlan expected =
        name.rfind("Guest ", 0) == 0 ? GuestPlan(std::stoi(name.substr(6))) : ToolPlan(name);
    EXPECT_EQ(plan.DaysText() + " " + plan.language, expected.DaysText() + " " + expected.language) << name;
    return true;
  });
  EXPECT_TRUE(plans.match == PlanMatch::Current || plans.match == PlanMatch::Previous)
      << static_cast<int>(plans.match);
  EXPECT_TRUE(plans.unmatched.empty()) << plans.unmatched.size() << " unmatched";
  return count;
}

class PlanCrashTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    unsigned seed = std::random_device{}();
    std::printf("random seed %u\n", seed);
    random.seed(seed);
  }
  int TimeRun(const std::vector<std::string>& arguments) {
    auto start = Clock::now();
    TestProgram child(kTool, arguments);
    EXPECT_TRUE(child.Succeeded());
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  }
  void SleepUpTo(int microseconds) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, microseconds)(random)));
  }
  std::mt19937 random;
};

TEST_F(PlanCrashTest, APurgeKilledAtAnyMomentKeepsEveryOrdersDays) {
  const Booked booked = Book(3000);
  const std::string store = ReadFileBytes(kOrderPlanFileName);
  const int duration = TimeRun({"purge"});
  ASSERT_EQ(ReadFileBytes(kRecordFileName), booked.purged);
  CheckEveryOrdersDays();
  std::map<std::string, int> outcomes;
  for (int kill = 0; kill < 120; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    WriteFileBytes(kRecordFileName, booked.all);
    WriteFileBytes(kOrderPlanFileName, store);
    TestProgram purge(kTool, {"purge"});
    SleepUpTo(duration * 11 / 10);
    purge.Kill();
    const std::string after = ReadFileBytes(kRecordFileName);
    ASSERT_TRUE(after == booked.all || after == booked.purged) << after.size() << " bytes";
    ++outcomes[after == booked.all ? "old" : "new"];
    ++outcomes[ReadOrderPlans().match == PlanMatch::Current ? "store current" : "store previous"];
    EXPECT_EQ(CheckEveryOrdersDays(), 2000);
  }
  std::printf("purge of 3,000 orders (%.1f ms) killed 120 times: %d old, %d new; the store %d current, %d "
              "previous\n",
              duration / 1000.0, outcomes["old"], outcomes["new"], outcomes["store current"],
              outcomes["store previous"]);
  EXPECT_GT(outcomes["old"], 0);
  EXPECT_GT(outcomes["new"], 0);
}

TEST_F(PlanCrashTest, ADatedAddKilledAtAnyMomentKeepsEveryOrdersDays) {
  const Booked booked = Book(60);
  const std::string store = ReadFileBytes(kOrderPlanFileName);
  const int duration = TimeRun({"dated", "K", "100"});
  int torn = 0;
  for (int kill = 0; kill < 40; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    WriteFileBytes(kRecordFileName, booked.all);
    WriteFileBytes(kOrderPlanFileName, store);
    {
      TestProgram add(kTool, {"dated", "K", "100"});
      SleepUpTo(duration);
      add.Kill();
    }
    const std::string after = ReadFileBytes(kRecordFileName);
    ASSERT_EQ(after.substr(0, booked.all.size()), booked.all);
    torn += after.size() % kRecordSize != 0;
    const int present = CheckEveryOrdersDays();
    // The next add, of either kind, goes on from there.
    ASSERT_TRUE(TestProgram(kTool, {"append", "Z", "1"}).Succeeded());
    EXPECT_EQ(CheckEveryOrdersDays(), present + 1);
    EXPECT_EQ(ReadOrderPlans().match, PlanMatch::Current);
  }
  std::printf("dated add killed 40 times, %d torn records left\n", torn);
}

TEST_F(PlanCrashTest, WritersOfEveryKindAtOnceLoseNothing) {
  Book(300);
  TestProgram a(kTool, {"dated", "A", "200"});
  TestProgram b(kTool, {"dated", "B", "200"});
  TestProgram forms(kTool, {"append", "C", "200"});
  TestProgram purges(kTool, {"purge", "20"});
  ASSERT_TRUE(a.Succeeded());
  ASSERT_TRUE(b.Succeeded());
  ASSERT_TRUE(forms.Succeeded());
  ASSERT_TRUE(purges.Succeeded());
  EXPECT_EQ(CheckEveryOrdersDays(), 200 + 3 * 200);
  EXPECT_EQ(ReadOrderPlans().match, PlanMatch::Current);
  // Two processes changing the days of orders at once.
  TestProgram redateA(kTool, {"redate", "A", "200"});
  TestProgram redateB(kTool, {"redate", "B", "200"});
  TestProgram more(kTool, {"dated", "K", "100"});
  ASSERT_TRUE(redateA.Succeeded());
  ASSERT_TRUE(redateB.Succeeded());
  ASSERT_TRUE(more.Succeeded());
  int stays = 0;
  ForEachPlannedOrder([&](const Order& order, const OrderPlan& plan) {
    const std::string name = TrimRight(kNameField.Of(order.record));
    if (name[0] != 'A' && name[0] != 'B') return true;
    const int i = std::stoi(name.substr(2));
    EXPECT_EQ(plan, OrderPlan::Stay(AddDays({2030, 1, 1}, i), AddDays({2030, 1, 1}, i + 3), "de")) << name;
    ++stays;
    return true;
  });
  EXPECT_EQ(stays, 400);
}

}  // namespace
}  // namespace wkup
