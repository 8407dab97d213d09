#include "records/order_plans.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "records/globals.h"
#include "records/live_orders.h"
#include "records/plan_store.h"
#include "records/record_file.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;
using testing::DataDirTest;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

constexpr CivilDate kMonday{2030, 6, 3}, kFriday{2030, 6, 7};

WakeupRecord Record(const std::string& name, const std::string& phone, const std::string& time) {
  WakeupRecord record{};
  std::memcpy(&record, MakeRecord(name, phone, time).data(), kRecordSize);
  return record;
}

TEST(LanguageCode, TakesTheShapeOfALanguageTagInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "en"},       {"DE", "de"},       {"pt-BR", "pt-br"}, {"zh-yue", "zh-yue"},
      {"en-gb-x-rp", "en-gb-x-rp"}, {"sr-Latn-RS", "sr-latn-rs"}, {"fil", "fil"},
      {"e", nullptr},     {"engl", nullptr},  {"en_US", nullptr}, {"en-", nullptr},
      {"-en", nullptr},   {"en--us", nullptr}, {"12", nullptr},  {"en us", nullptr},
      {"", nullptr},      {"en-abcdefghi", nullptr}, {"en-gb-x-rp-rpxxx", nullptr}, {"en-gb-x-rp-rpxx", "en-gb-x-rp-rpxx"}, {"\xc3\xa9n", nullptr},
  };
  for (const auto& [text, code] : cases) {
    std::optional<std::string> got = LanguageCode(text);
    if (code == nullptr) {
      EXPECT_FALSE(got) << text;
    } else {
      EXPECT_EQ(got.value_or("(none)"), code) << text;
    }
  }
}

TEST(OrderPlan, RingsOnItsDaysAndSaysThem) {
  const OrderPlan daily, once = OrderPlan::Once(kMonday), stay = OrderPlan::Stay(kMonday, kFriday);
  struct Case {
    const OrderPlan& plan;
    CivilDate day;
    bool rings;
  };
  for (const Case& c : {Case{daily, {2031, 1, 1}, true}, Case{once, kMonday, true}, Case{once, kFriday, false},
                        Case{once, AddDays(kMonday, -1), false}, Case{stay, kMonday, true},
                        Case{stay, {2030, 6, 5}, true}, Case{stay, kFriday, true},
                        Case{stay, AddDays(kFriday, 1), false}, Case{stay, AddDays(kMonday, -1), false}})
    EXPECT_EQ(c.plan.RingsOn(c.day), c.rings) << c.plan.DaysText() << " on " << IsoDateText(c.day);
  EXPECT_EQ(daily.DaysText(), "daily");
  EXPECT_EQ(once.DaysText(), "once 2030-06-03");
  EXPECT_EQ(stay.DaysText(), "2030-06-03 to 2030-06-07");
  EXPECT_FALSE(daily.LastDay());
  EXPECT_EQ(once.LastDay(), kMonday);
  EXPECT_EQ(stay.LastDay(), kFriday);
  EXPECT_TRUE(daily.IsDefault());
  EXPECT_FALSE((OrderPlan{OrderDays::Daily, {}, {}, "de"}).IsDefault());
}

TEST(CallDay, IsTheDayOfTheNearestMomentOfTheWakeUpTime) {
  const std::time_t evening = LocalMoment(kMonday, 23, 50);
  EXPECT_EQ(CallDay("2355", evening), kMonday);
  EXPECT_EQ(CallDay("0005", evening), AddDays(kMonday, 1)) << "a call run for 00:05 at 23:50 is early";
  EXPECT_EQ(CallDay("2340", LocalMoment(AddDays(kMonday, 1), 0, 10)), kMonday) << "late, after midnight";
  EXPECT_EQ(CallDay("7am ", evening), kMonday) << "not a time: today";
  EXPECT_EQ(MessageCallDay("WKUP0700.zvd", LocalMoment(kMonday, 7, 14)), kMonday);
  EXPECT_EQ(MessageCallDay("WKUP0700.zvd", LocalMoment(kMonday, 20, 0)), AddDays(kMonday, 1));
}

class PlanStoreTest : public DataDirTest {
 protected:
  void Book() {
    AppendOrder(Record("Ann", "555-0101", "0700"), OrderPlan::Once(kMonday));
    AppendOrder(Record("Bob", "555-0102", "0600"), OrderPlan::Stay(kMonday, kFriday, "de"));
    AppendOrder(Record("Cid", "555-0103", "0630"));
    AppendOrder(Record("Dee", "555-0104", "0700"), OrderPlan::Once(kMonday));
    AppendOrder(Record("Dee", "555-0104", "0700"), OrderPlan::Once(kFriday));
  }
  static std::vector<std::string> Plans() {
    std::vector<std::string> lines;
    OrderPlans plans = ForEachPlannedOrder([&](const Order& order, const OrderPlan& plan) {
      lines.push_back(TrimRight(kNameField.Of(order.record)) + " " + plan.DaysText());
      return true;
    });
    return lines;
  }
};

TEST_F(PlanStoreTest, TheStoreReadsBackWhatWasWritten) {
  Book();
  const plan_store::StoreFile file = plan_store::Decode(ReadFileBytes(kOrderPlanFileName));
  EXPECT_EQ(file.current.length, 5 * kRecordSize);
  ASSERT_EQ(file.current.entries.size(), 4u);
  EXPECT_EQ(file.current.entries[2].ordinal, 0);
  EXPECT_EQ(file.current.entries[3].ordinal, 1);
  EXPECT_EQ(file.current.entries[3].copies, 2);
  EXPECT_EQ(file.current.entries[1].plan.language, "de");
  EXPECT_EQ(plan_store::Encode(file), ReadFileBytes(kOrderPlanFileName));
  // A change of one plan keeps the previous generation as what it changed:
  // the store grows by an entry, not by a second copy of them all.
  const std::size_t before = ReadFileBytes(kOrderPlanFileName).size();
  ChangeOrder(FindLiveOrders("5550103").front(), Record("Cid", "555-0103", "0630"), OrderPlan::Once(kFriday));
  const std::string changed = ReadFileBytes(kOrderPlanFileName);
  EXPECT_LT(changed.size(), before + 2 * (kRecordSize + 40));
  const plan_store::StoreFile decoded = plan_store::Decode(changed);
  EXPECT_EQ(decoded.current.entries.size(), 5u);
  EXPECT_EQ(decoded.previous.entries.size(), 4u);
  EXPECT_EQ(plan_store::Decode(changed, false).previous.entries.size(), 0u) << "made only when asked for";
}

// Any byte changed, the file cut anywhere or grown: damaged, never read as
// other plans.
TEST_F(PlanStoreTest, AStoreNotWholeIsDamagedWhereverItIsHurt) {
  Book();
  const std::string good = ReadFileBytes(kOrderPlanFileName);
  const std::string records = ReadFileBytes(kRecordFileName);
  for (std::size_t at = 0; at < good.size(); at += 7) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x20);
    EXPECT_EQ(plan_store::Resolve(records, bad).match, PlanMatch::Damaged) << "byte " << at;
    EXPECT_EQ(plan_store::Resolve(records, good.substr(0, at)).match, PlanMatch::Damaged) << "cut at " << at;
  }
  EXPECT_EQ(plan_store::Resolve(records, good + "x").match, PlanMatch::Damaged);
  EXPECT_EQ(plan_store::Resolve(records, good).match, PlanMatch::Current);
}

TEST_F(PlanStoreTest, ADamagedStoreIsUsedForNothingAndLeftAsItIs) {
  Book();
  const std::string damaged = "wkupplan and then nothing a store holds";
  WriteFileBytes(kOrderPlanFileName, damaged);
  OrderPlans plans = ReadOrderPlans();
  EXPECT_EQ(plans.match, PlanMatch::Damaged);
  EXPECT_FALSE(plans.damage.empty());
  EXPECT_TRUE(plans.byRecord.empty()) << "every order rings daily";
  // The forms and changes without a plan go on; a plan is refused.
  G.Record = Record("Eve", "555-0105", "0900");
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  AppendRecord(kRecordFileNumber);
  CloseAllFiles();
  CancelLiveOrders("5550101");
  try {
    AppendOrder(Record("Fay", "555-0106", "0900"), OrderPlan::Once(kFriday));
    ADD_FAILURE() << "a plan was set beside a damaged store";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("wkupinfo.plan is damaged"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(ReadFileBytes(kOrderPlanFileName), damaged);
  EXPECT_EQ(ReadFileBytes(kRecordFileName).size(), 6 * kRecordSize);
  // A link in its place is not followed: damaged too.
  fs::remove(kOrderPlanFileName);
  fs::create_symlink("/etc/passwd", kOrderPlanFileName);
  EXPECT_EQ(ReadOrderPlans().match, PlanMatch::Damaged);
}

// The record file changed by something that keeps no store: an entry is used
// only where its bytes are there as often as when it was written.
TEST_F(PlanStoreTest, ARecordFileChangedBehindTheStoreKeepsOnlyThePlansItStillShows) {
  Book();
  std::string records = ReadFileBytes(kRecordFileName);
  records.replace(44, 4, "0800");  // Ann's time, edited by an older program
  records += MakeRecord("Dee", "555-0104", "0700");  // a third Dee: which copy is which is lost
  records += MakeRecord("Gus", "555-0107", "0700");
  WriteFileBytes(kRecordFileName, records);
  OrderPlans plans = ReadOrderPlans();
  EXPECT_EQ(plans.match, PlanMatch::ByContents);
  EXPECT_EQ(Plans(), (std::vector<std::string>{"Ann daily", "Bob 2030-06-03 to 2030-06-07", "Cid daily",
                                               "Dee daily", "Dee daily", "Dee daily", "Gus daily"}));
  ASSERT_EQ(plans.unmatched.size(), 3u);  // Ann's, and both of Dee's
  EXPECT_EQ(TrimRight(kNameField.Of(plans.unmatched[0].record)) + " " + plans.unmatched[0].plan.DaysText(),
            "Ann once 2030-06-03");
  // The next change writes the store for the file as it is and keeps the
  // unmatched entries to be reported.
  CancelLiveOrders("5550107");
  plans = ReadOrderPlans();
  EXPECT_EQ(plans.match, PlanMatch::Current);
  EXPECT_EQ(plans.unmatched.size(), 3u);
  EXPECT_EQ(Plans()[1], "Bob 2030-06-03 to 2030-06-07");
}

TEST_F(PlanStoreTest, AStoreOfAnotherRecordFileIsAppliedToNoOtherOrder) {
  Book();
  const std::string store = ReadFileBytes(kOrderPlanFileName);
  fs::create_directory("other");
  fs::current_path("other");
  AppendOrder(Record("Ann", "555-0101", "0700"));  // Ann's bytes
  AppendOrder(Record("Zoe", "555-0104", "0700"));  // Dee's telephone and time under another name
  WriteFileBytes(kOrderPlanFileName, store);
  OrderPlans plans = ReadOrderPlans();
  EXPECT_EQ(plans.match, PlanMatch::ByContents);
  EXPECT_EQ(Plans(), (std::vector<std::string>{"Ann once 2030-06-03", "Zoe daily"}));
  EXPECT_EQ(plans.unmatched.size(), 3u);
  EXPECT_NE(plans.storeHash, plans.fileHash);
  fs::current_path("..");
}

// A power cut during an append may leave any beginning of the appended
// records: each that landed keeps its plan, none moves, and the others'
// entries go with them.
TEST_F(PlanStoreTest, AnAppendCutShortKeepsThePlansOfWhatLanded) {
  Book();
  const std::string before = ReadFileBytes(kRecordFileName);
  EditOrders([](OrderEdit& orders) {
    orders.Append(Record("Eve", "555-0105", "0800"), OrderPlan::Once(kFriday));
    orders.Append(Record("Dee", "555-0104", "0700"), OrderPlan::Stay(kMonday, kFriday));  // a third copy
    orders.Append(Record("Fay", "555-0106", "0900"), OrderPlan::Once(kMonday, "fr"));
  });
  const std::string after = ReadFileBytes(kRecordFileName);
  const std::vector<std::string> booked = {"Ann once 2030-06-03", "Bob 2030-06-03 to 2030-06-07", "Cid daily",
                                           "Dee once 2030-06-03", "Dee once 2030-06-07"};
  for (std::size_t landed : {std::size_t{0}, std::size_t{40}, kRecordSize, kRecordSize + 1, 2 * kRecordSize,
                             2 * kRecordSize + 104}) {
    SCOPED_TRACE(landed);
    WriteFileBytes(kRecordFileName, after.substr(0, before.size() + landed));
    std::vector<std::string> expected = booked;
    if (landed >= kRecordSize) expected.push_back("Eve once 2030-06-07");
    if (landed >= 2 * kRecordSize) expected.push_back("Dee 2030-06-03 to 2030-06-07");
    EXPECT_EQ(Plans(), expected);
    OrderPlans plans = ReadOrderPlans();
    EXPECT_EQ(plans.match, PlanMatch::Previous);
    EXPECT_TRUE(plans.unmatched.empty());
  }
}

TEST_F(PlanStoreTest, TheCallRunsCacheReadsAgainAfterAChange) {
  Book();
  OrderPlanCache cache;
  EXPECT_EQ(cache.Of(1).DaysText(), "once 2030-06-03");
  EXPECT_EQ(cache.Of(3).DaysText(), "daily");
  ChangeOrder(FindLiveOrders("5550103").front(), Record("Cid", "555-0103", "0630"), OrderPlan::Once(kFriday));
  EXPECT_EQ(cache.Of(3).DaysText(), "once 2030-06-07");
  fs::remove(kOrderPlanFileName);
  EXPECT_EQ(cache.Of(1).DaysText(), "daily");
}

}  // namespace
}  // namespace wkup
