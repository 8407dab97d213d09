#include "records/live_orders.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "records/globals.h"
#include "records/order_plans.h"
#include "records/purge.h"
#include "records/record_file.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using testing::DataDirTest;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

constexpr CivilDate kMonday{2030, 6, 3}, kTuesday{2030, 6, 4}, kFriday{2030, 6, 7};

WakeupRecord Record(const std::string& name, const std::string& phone, const std::string& time) {
  WakeupRecord record{};
  std::memcpy(&record, MakeRecord(name, phone, time).data(), kRecordSize);
  return record;
}

std::string NameOf(const WakeupRecord& record) { return TrimRight(kNameField.Of(record)); }

// Every live order as "NAME TIME PLAN [LANGUAGE]", in file order.
std::vector<std::string> Listing() {
  std::vector<std::string> lines;
  for (const LiveOrder& order : ReadLiveOrders()) {
    std::string line = NameOf(order.record) + " " + std::string(kWakeTimeField.Of(order.record)) + " " +
                       order.plan.DaysText();
    if (!order.plan.language.empty()) line += " " + order.plan.language;
    lines.push_back(line);
  }
  return lines;
}

// The forms' steps at the level of the numbered files, as screens/ makes
// them: the first record named name is changed in place under the write
// lock.
void FormRewrite(const std::string& name, void (*change)(WakeupRecord&)) {
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  {
    RecordWriteLock lock(kRecordFileNumber);
    for (int32_t n = 1; n <= CountRecords(kRecordFileNumber); ++n) {
      ReadRecord(kRecordFileNumber, n);
      if (NameOf(G.Record) != name) continue;
      change(G.Record);
      WriteRecord(kRecordFileNumber, n);
      SyncFile(kRecordFileNumber);
      break;
    }
  }
  CloseAllFiles();
}

void FormEdit(const std::string& name) {
  FormRewrite(name, [](WakeupRecord& record) { StoreField(record.WakeTime, "0645"); });
}

void FormDelete(const std::string& name) {
  FormRewrite(name, [](WakeupRecord& record) {
    StoreField(record.Name, kDeletedMark);
    StoreField(record.Phone, kDeletedMark);
  });
}

void FormAdd(const WakeupRecord& record) {
  G.Record = record;
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  AppendRecord(kRecordFileNumber);
  CloseAllFiles();
}

void Import(const std::vector<WakeupRecord>& records) {
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  {
    RecordWriteLock lock(kRecordFileNumber);
    AppendRecords(kRecordFileNumber, records.data(), static_cast<int32_t>(records.size()));
  }
  CloseAllFiles();
}

LiveOrder Only(const std::string& phone) {
  std::vector<LiveOrder> found = FindLiveOrders(phone);
  EXPECT_EQ(found.size(), 1u) << phone;
  return found.empty() ? LiveOrder{} : found.front();
}

class LiveOrdersTest : public DataDirTest {
 protected:
  // Ann once, Bob for a stay in German, Cid daily, and two copies of Dee
  // (the same 105 bytes) for two different days, between others.
  void Book() {
    AppendOrder(Record("Ann", "555-0101", "0700"), OrderPlan::Once(kMonday));
    AppendOrder(Record("Bob", "555 0102", "0600"), OrderPlan::Stay(kMonday, kFriday, "de"));
    AppendOrder(Record("Cid", "5550103", "0630"));
    AppendOrder(Record("Dee", "555-0104", "0700"), OrderPlan::Once(kMonday));
    AppendOrder(Record("Eve", "555-0105", "0800"), OrderPlan{OrderDays::Daily, {}, {}, "fr"});
    AppendOrder(Record("Dee", "555-0104", "0700"), OrderPlan::Once(kTuesday));
  }
  void ExpectPlansFitTheFile() {
    EXPECT_EQ(ReadOrderPlans().match, PlanMatch::Current);
    EXPECT_TRUE(ReadOrderPlans().unmatched.empty());
  }
};

TEST_F(LiveOrdersTest, ATelephoneIsFoundAsItIsDialledAndKeepsItsPhoneAsTyped) {
  Book();
  for (const char* phone : {"5550102", "555-0102", "555 0102", "(555) 01-02"}) {
    LiveOrder bob = Only(phone);
    EXPECT_EQ(NameOf(bob.record), "Bob") << phone;
    EXPECT_EQ(PhoneText(bob.record), "555 0102");
  }
  EXPECT_EQ(FindLiveOrders("5550104").size(), 2u);
  EXPECT_TRUE(FindLiveOrders("").empty());
  EXPECT_TRUE(FindLiveOrders("--").empty()) << "a number that dials nothing matches nothing";
  EXPECT_TRUE(FindLiveOrders("555010").empty());
  EXPECT_FALSE(SameTelephone("", ""));
  EXPECT_TRUE(SameTelephone("+1 555-0100", "+15550100"));

  // A change by the telephone's dial string keeps the desk's Phone.
  LiveOrder bob = Only("5550102");
  WakeupRecord changed = bob.record;
  StoreField(changed.WakeTime, "0615");
  ChangeOrder(bob, changed, bob.plan);
  EXPECT_EQ(PhoneText(Only("5550102").record), "555 0102");
  EXPECT_EQ(std::string(kWakeTimeField.Of(Only("5550102").record)), "0615");
}

// Every change of the record file -- the forms', the purge's, an import's
// and the write side's -- keeps each order's plan on that order; identical
// copies keep theirs by their place among each other.
TEST_F(LiveOrdersTest, APlanFollowsItsOrderThroughEveryChangeOfTheFile) {
  Book();
  const std::vector<std::string> booked = {
      "Ann 0700 once 2030-06-03",  "Bob 0600 2030-06-03 to 2030-06-07 de", "Cid 0630 daily",
      "Dee 0700 once 2030-06-03",  "Eve 0800 daily fr",                    "Dee 0700 once 2030-06-04"};
  EXPECT_EQ(Listing(), booked);
  ExpectPlansFitTheFile();

  FormEdit("Bob");
  EXPECT_EQ(Listing()[1], "Bob 0645 2030-06-03 to 2030-06-07 de");
  FormDelete("Cid");
  FormAdd(Record("Dee", "555-0104", "0700"));  // a third copy, daily
  FormDelete("Dee");                           // the first copy: the others' places among the copies move up
  std::vector<std::string> expected = {"Ann 0700 once 2030-06-03", "Bob 0645 2030-06-03 to 2030-06-07 de",
                                       "Eve 0800 daily fr", "Dee 0700 once 2030-06-04", "Dee 0700 daily"};
  EXPECT_EQ(Listing(), expected);
  ExpectPlansFitTheFile();

  RemoveDeletedRecords();
  EXPECT_EQ(ReadFileBytes(kRecordFileName).size(), 5 * kRecordSize);
  EXPECT_EQ(Listing(), expected);
  ExpectPlansFitTheFile();

  Import({Record("Fay", "555-0106", "0900"), Record("Ann", "555-0101", "0700")});
  expected.insert(expected.end(), {"Fay 0900 daily", "Ann 0700 daily"});
  EXPECT_EQ(Listing(), expected);

  LiveOrder ann = FindLiveOrders("5550101").front();
  WakeupRecord later = ann.record;
  StoreField(later.WakeTime, "0730");
  ChangeOrder(ann, later, OrderPlan::Stay(kMonday, kTuesday));
  CancelOrder(Only("555-0105"));
  expected = {"Ann 0730 2030-06-03 to 2030-06-04", "Bob 0645 2030-06-03 to 2030-06-07 de",
              "Dee 0700 once 2030-06-04", "Dee 0700 daily", "Fay 0900 daily", "Ann 0700 daily"};
  EXPECT_EQ(Listing(), expected);
  RemoveDeletedRecords();
  EXPECT_EQ(Listing(), expected);
  ExpectPlansFitTheFile();
}

TEST_F(LiveOrdersTest, WithoutAnyPlanNoStoreIsMade) {
  AppendOrder(Record("Ann", "555-0101", "0700"));
  FormAdd(Record("Bob", "555-0102", "0700"));
  FormDelete("Ann");
  RemoveDeletedRecords();
  EXPECT_FALSE(std::filesystem::exists(kOrderPlanFileName));
  EXPECT_EQ(ReadOrderPlans().match, PlanMatch::NoStore);

  // The last plan gone: the store goes at the change after.
  AppendOrder(Record("Cid", "555-0103", "0700"), OrderPlan::Once(kMonday));
  EXPECT_TRUE(std::filesystem::exists(kOrderPlanFileName));
  CancelOrder(Only("5550103"));
  EXPECT_TRUE(std::filesystem::exists(kOrderPlanFileName)) << "the previous generation still holds it";
  RemoveDeletedRecords();
  EXPECT_FALSE(std::filesystem::exists(kOrderPlanFileName));
}

TEST_F(LiveOrdersTest, AnOrderChangedMeanwhileIsNotChangedAgain) {
  Book();
  LiveOrder ann = Only("5550101");
  WakeupRecord record = ann.record;
  StoreField(record.WakeTime, "0715");
  ChangeOrder(ann, record, ann.plan);
  // The value read before the change is no longer the order.
  for (auto change : {+[](const LiveOrder& order) { CancelOrder(order); },
                      +[](const LiveOrder& order) { ChangeOrder(order, order.record, OrderPlan::Once(kFriday)); }}) {
    try {
      change(ann);
      ADD_FAILURE() << "a stale order was changed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
      EXPECT_NE(std::string(failure.what()).find("was changed or removed meanwhile"), std::string::npos);
    }
  }
  EXPECT_EQ(Listing()[0], "Ann 0715 once 2030-06-03");
  // Renumbered by a purge, an order is still found by its bytes; of two
  // identical copies neither is taken for the other.
  LiveOrder bob = Only("5550102");
  FormDelete("Ann");
  RemoveDeletedRecords();
  CancelOrder(bob);
  EXPECT_TRUE(FindLiveOrders("5550102").empty());
  std::vector<LiveOrder> dees = FindLiveOrders("5550104");
  ASSERT_EQ(dees.size(), 2u);
  LiveOrder first = dees[0];
  first.recordNumber = dees[1].recordNumber;
  EXPECT_THROW(CancelOrder(first), Failure);
}

TEST_F(LiveOrdersTest, AnEditThatFailsChangesNothing) {
  Book();
  const std::string before = ReadFileBytes(kRecordFileName), plans = ReadFileBytes(kOrderPlanFileName);
  EXPECT_THROW(EditOrders([](OrderEdit& orders) {
                 orders.Cancel(orders.Live().front());
                 orders.Append(Record("Zed", "555-0199", "0700"), OrderPlan::Stay(kFriday, kMonday));
               }),
               Failure);
  EXPECT_THROW(AppendOrder(Record("Zed", "deleted", "0700")), Failure);
  EXPECT_THROW(AppendOrder(Record("Zed", "555", "0700"), OrderPlan{OrderDays::Daily, {}, {}, "EN_us"}), Failure);
  EXPECT_THROW(AppendOrder(Record("Zed", "555", "0700"), OrderPlan::Once({2030, 2, 30})), Failure);
  EXPECT_EQ(ReadFileBytes(kRecordFileName), before);
  EXPECT_EQ(ReadFileBytes(kOrderPlanFileName), plans);
}

// A write cut short after the store was written (here by the file-size
// limit) leaves the old record file, which the store's previous generation
// describes: the plans are as before, none lost and none moved.
TEST_F(LiveOrdersTest, AChangeThatDoesNotReachTheRecordFileLeavesThePlansAsTheyWere) {
  Book();
  std::vector<WakeupRecord> plain;
  for (int i = 0; i < 200; ++i) plain.push_back(Record("Plain " + std::to_string(i), "555-1" + std::to_string(i), "0900"));
  Import(plain);  // a record file far larger than its store
  const std::vector<std::string> booked = Listing();
  const std::string before = ReadFileBytes(kRecordFileName);
  auto saved = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = before.size() + 50;  // the store fits, the appended orders do not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  bool failed = false;
  try {
    EditOrders([](OrderEdit& orders) {
      orders.Cancel(orders.Live()[0]);
      orders.Append(Record("Gus", "555-0107", "0700"), OrderPlan::Once(kFriday));
    });
  } catch (const Failure&) {
    failed = true;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, saved);
  ASSERT_TRUE(failed);
  EXPECT_EQ(ReadFileBytes(kRecordFileName), before);
  EXPECT_EQ(ReadOrderPlans().match, PlanMatch::Previous);
  EXPECT_EQ(Listing(), booked);
  // The next change starts from there.
  CancelOrder(Only("5550101"));
  ExpectPlansFitTheFile();
  EXPECT_EQ(Listing(), std::vector<std::string>(booked.begin() + 1, booked.end()));
}

// Orders appended in one edit, many at once or one by one, are among its
// live orders at once, and may be changed or cancelled in it; the file
// gets each appended record as it ended, with its plan.
TEST_F(LiveOrdersTest, OrdersAppendedInAnEditAreItsLiveOrdersAndMayBeChangedInIt) {
  AppendOrder(Record("Ann", "555-0101", "0700"));
  EditOrders([](OrderEdit& orders) {
    orders.Append({Record("Bob", "555-0102", "0600"), Record("Cid", "555-0103", "0630")},
                  {{1, OrderPlan::Once(kMonday)}});
    orders.Append(Record("Dee", "555-0104", "0700"), OrderPlan::Stay(kMonday, kFriday, "de"));
    ASSERT_EQ(orders.Live().size(), 4u);
    EXPECT_EQ(orders.Live()[2].recordNumber, 3);
    EXPECT_EQ(orders.Live()[2].plan, OrderPlan::Once(kMonday));
    EXPECT_EQ(orders.RecordCount(), 4);
    orders.Cancel(orders.LiveFor("555-0102").at(0));
    orders.Change(orders.LiveFor("555-0103").at(0), Record("Cid", "555-0103", "0645"), OrderPlan::Once(kTuesday));
    orders.Change(orders.LiveFor("555-0101").at(0), Record("Ann", "555-0101", "0715"), {});
    EXPECT_EQ(orders.Live().size(), 3u);
    EXPECT_EQ(orders.Changes(), 6);
  });
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Ann 0715 daily", "Cid 0645 once 2030-06-04",
                                                 "Dee 0700 2030-06-03 to 2030-06-07 de"}));
  EXPECT_EQ(ReadFileBytes(kRecordFileName).substr(kRecordSize, kRecordSize),
            MakeRecord("deleted", "deleted", "0600")) << "a cancelled appended order stays, marked deleted";
  ExpectPlansFitTheFile();
  EXPECT_THROW(EditOrders([](OrderEdit& orders) { orders.Append({Record("Eve", "1", "0700")}, {{1, {}}}); }),
               Failure) << "a plan for no appended order";
}

TEST_F(LiveOrdersTest, ACheckOutCancelsEveryLiveOrderOfTheTelephone) {
  Book();
  AppendOrder(Record("Dee", "555 01 04", "0900"));
  EXPECT_EQ(CancelLiveOrders("5550104"), 3);
  EXPECT_EQ(CancelLiveOrders("5550104"), 0);
  for (const std::string& line : Listing()) EXPECT_EQ(line.find("Dee"), std::string::npos) << line;
  EXPECT_EQ(Listing().size(), 4u);
}

TEST_F(LiveOrdersTest, ACallEndsTheOrdersWhoseLastDayItWas) {
  Book();
  AppendOrder(Record("Bob2", "555-0102", "0600"), OrderPlan::Once(kFriday));
  // Monday 06:00 for Bob's telephone: the stay goes on, nothing ends.
  EXPECT_EQ(EndCalledOrders("5550102", "WKUP0600.zvd", kMonday), 0);
  // Monday 07:00 for Dee's: the copy for Monday ends, Tuesday's stays.
  EXPECT_EQ(EndCalledOrders("555-0104", "WKUP0700.zvd", kMonday), 1);
  EXPECT_EQ(EndCalledOrders("5550101", "WKUP0800.zvd", kMonday), 0) << "another time";
  EXPECT_EQ(EndCalledOrders("5550101", "WKUP0700.zvd", kMonday), 1);
  EXPECT_EQ(EndCalledOrders("5550102", "WKUP0600.zvd", kFriday), 2) << "the stay's last day and the once";
  EXPECT_EQ(EndCalledOrders("5550105", "WKUP0800.zvd", kFriday), 0) << "daily orders never end";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Cid 0630 daily", "Eve 0800 daily fr",
                                                 "Dee 0700 once 2030-06-04"}));
  // Marked as the delete form marks them, so that the purge removes them.
  const std::string bytes = ReadFileBytes(kRecordFileName);
  EXPECT_EQ(bytes.substr(0, 44), MakeRecord("deleted", "deleted", "").substr(0, 44));
  EXPECT_EQ(bytes.substr(44, 4), "0700");
}

TEST_F(LiveOrdersTest, AnOrderWhoseLastCallCanNoLongerComeIsEnded) {
  Book();
  // 12 hours and a minute after Monday 07:00 Ann's and the first Dee's call
  // can no longer come; Bob's stay and the Tuesday Dee's can.
  EXPECT_EQ(EndExpiredOrders(LocalMoment(kMonday, 19, 0)), 0);
  EXPECT_EQ(EndExpiredOrders(LocalMoment(kMonday, 19, 1)), 2);
  EXPECT_EQ(Listing().size(), 4u);
  EXPECT_EQ(EndExpiredOrders(LocalMoment(kFriday, 18, 0)), 1) << "Tuesday's Dee";
  EXPECT_EQ(EndExpiredOrders(LocalMoment(kFriday, 18, 1)), 1) << "Bob, 06:00 on Friday";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Cid 0630 daily", "Eve 0800 daily fr"}));
}

}  // namespace
}  // namespace wkup
