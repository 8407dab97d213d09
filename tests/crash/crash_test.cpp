// The record file under crashes and several processes at once: purges and
// adds killed at random moments, adds racing each other and a purge, and a
// call run during a purge.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/replace_file.h"
#include "records/record.h"
#include "records/record_file.h"
#include "tests/crash/process.h"
#include "tests/support/test_env.h"
#include "tests/tools/fake_zfax_log.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::TestProgram;
using testing::WriteFileBytes;

const std::string kTool = WKUP_RECORDS_TOOL_PATH;

struct Orders {
  std::string all;     // the record file
  std::string purged;  // the same without the deleted orders
};

// count orders, every third one deleted, every dueEvery-th one due at 0700.
Orders MakeOrders(int count, int dueEvery = 10) {
  Orders orders;
  for (int i = 0; i < count; ++i) {
    bool deleted = i % 3 == 1;
    std::string record = deleted ? MakeRecord("deleted", "deleted", "0700")
                                 : MakeRecord("Guest " + std::to_string(i), "555-" + std::to_string(i),
                                              i % dueEvery == 0 ? "0700" : "0800");
    orders.all += record;
    if (!deleted) orders.purged += record;
  }
  return orders;
}

std::vector<std::string> RecordsOf(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize)
    records.push_back(bytes.substr(at, kRecordSize));
  return records;
}

std::string NameOf(const std::string& record) { return record.substr(0, 30); }

// The order that wkup_records_tool's append writes as number i of tag.
std::string Appended(const std::string& tag, int i) {
  return MakeRecord(tag + "-" + std::to_string(i), "555-" + std::to_string(i), "0700");
}

// The positions of tag's orders in the file, which must be tag-0, tag-1 ...
// in this order, each once; returns how many there are.
int CheckAppendedInOrder(const std::vector<std::string>& records, const std::string& tag) {
  int next = 0;
  for (const std::string& record : records) {
    if (NameOf(record).rfind(tag + "-", 0) != 0) continue;
    EXPECT_EQ(record, Appended(tag, next)) << "order " << next << " of " << tag;
    ++next;
  }
  return next;
}

double MillisecondsOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class CrashTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    unsigned seed = std::random_device{}();
    std::printf("random seed %u\n", seed);
    random.seed(seed);
  }

  // The time an undisturbed run of the tool takes, in microseconds.
  int TimeRun(const std::vector<std::string>& arguments) {
    auto start = Clock::now();
    TestProgram child(kTool, arguments);
    EXPECT_TRUE(child.Succeeded());
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  }
  void SleepMicroseconds(int most) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, most)(random)));
  }

  std::mt19937 random;
};

TEST_F(CrashTest, APurgeKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  const Orders orders = MakeOrders(10000);
  WriteFileBytes(kRecordFileName, orders.all);
  const int duration = TimeRun({"purge"});
  ASSERT_EQ(ReadFileBytes(kRecordFileName), orders.purged);
  std::map<std::string, int> outcomes;
  for (int kill = 0; kill < 220; ++kill) {
    WriteFileBytes(kRecordFileName, orders.all);
    if (kill % 4 == 0) WriteFileBytes(kTempFileName, orders.all.substr(0, 5000));  // a leftover
    TestProgram purge(kTool, {"purge"});
    SleepMicroseconds(duration * 11 / 10);
    purge.Kill();
    const std::string after = ReadFileBytes(kRecordFileName);
    if (after == orders.all) {
      ++outcomes["old"];
    } else if (after == orders.purged) {
      ++outcomes["new"];
    } else {
      ADD_FAILURE() << "kill " << kill << ": the record file is " << after.size() << " bytes of neither";
      break;
    }
  }
  std::printf("purge of 10,000 orders (%.1f ms) killed 220 times: %d old, %d new\n", duration / 1000.0,
              outcomes["old"], outcomes["new"]);
  EXPECT_GT(outcomes["old"], 0);
  EXPECT_GT(outcomes["new"], 0);
  // A purge after the kills removes whatever was left behind.
  WriteFileBytes(kRecordFileName, orders.all);
  EXPECT_TRUE(TestProgram(kTool, {"purge"}).Succeeded());
  EXPECT_EQ(ReadFileBytes(kRecordFileName), orders.purged);
  EXPECT_FALSE(fs::exists(kTempFileName));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kRecordFileName}) << "a killed purge left a file behind";
}

TEST_F(CrashTest, AnAddKilledAtAnyMomentKeepsTheEarlierOrders) {
  const std::string earlier = MakeOrders(50).all;
  WriteFileBytes(kRecordFileName, earlier);
  const int duration = TimeRun({"append", "K", "200"});
  int torn = 0;
  for (int kill = 0; kill < 60; ++kill) {
    WriteFileBytes(kRecordFileName, earlier);
    {
      TestProgram add(kTool, {"append", "K", "200"});
      SleepMicroseconds(duration);
      add.Kill();
    }
    std::string after = ReadFileBytes(kRecordFileName);
    ASSERT_EQ(after.substr(0, earlier.size()), earlier);
    std::vector<std::string> records = RecordsOf(after.substr(earlier.size()));
    ASSERT_EQ(CheckAppendedInOrder(records, "K"), static_cast<int>(records.size()));
    if (after.size() % kRecordSize != 0) {
      ++torn;
      const std::string tail = after.substr(after.size() - after.size() % kRecordSize);
      EXPECT_EQ(tail, Appended("K", static_cast<int>(records.size())).substr(0, tail.size()));
    }
    // The next add lands behind the whole records, over a torn one.
    ASSERT_TRUE(TestProgram(kTool, {"append", "Z", "1"}).Succeeded());
    after = ReadFileBytes(kRecordFileName);
    EXPECT_EQ(after.size(), earlier.size() + (records.size() + 1) * kRecordSize);
    EXPECT_EQ(after.substr(after.size() - kRecordSize), Appended("Z", 0));
  }
  std::printf("add killed 60 times, %d torn records left\n", torn);
}

TEST_F(CrashTest, TwoProcessesAppendingAtOnceLoseNothing) {
  TestProgram a(kTool, {"append", "A", "1000"});
  TestProgram b(kTool, {"append", "B", "1000"});
  ASSERT_TRUE(a.Succeeded());
  ASSERT_TRUE(b.Succeeded());
  const std::string after = ReadFileBytes(kRecordFileName);
  ASSERT_EQ(after.size(), 2000 * kRecordSize);
  std::vector<std::string> records = RecordsOf(after);
  EXPECT_EQ(CheckAppendedInOrder(records, "A"), 1000);
  EXPECT_EQ(CheckAppendedInOrder(records, "B"), 1000);
}

TEST_F(CrashTest, AnAppendDuringAPurgeLands) {
  const Orders orders = MakeOrders(10000);
  WriteFileBytes(kRecordFileName, orders.all);
  const int duration = TimeRun({"purge"});
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    WriteFileBytes(kRecordFileName, orders.all);
    TestProgram purge(kTool, {"purge"});
    SleepMicroseconds(duration);
    TestProgram add(kTool, {"append", "C", "30"});
    ASSERT_TRUE(purge.Succeeded());
    ASSERT_TRUE(add.Succeeded());
    std::vector<std::string> records = RecordsOf(ReadFileBytes(kRecordFileName));
    EXPECT_EQ(CheckAppendedInOrder(records, "C"), 30);
    std::vector<std::string> others;
    for (const std::string& record : records)
      if (NameOf(record).rfind("C-", 0) != 0) others.push_back(record);
    EXPECT_TRUE(others == RecordsOf(orders.purged) || others == RecordsOf(orders.all));
  }
}

// The keys of an operator who adds count orders named tag-0, tag-1 ... in
// the add form and then quits.
std::vector<std::string> AddingOperator(const std::string& tag, int count) {
  std::vector<std::string> keys;
  auto field = [&keys](const std::string& text) { keys.insert(keys.end(), {"--type", text, "--key", "13"}); };
  for (int i = 0; i < count; ++i) {
    keys.insert(keys.end(), {"--type", "A"});
    field(tag + "-" + std::to_string(i));
    for (int blank = 0; blank < 4; ++blank) field("");  // address, city, state, zip
    field("555-" + std::to_string(i));
    field("0700");
  }
  keys.insert(keys.end(), {"--type", "Q"});
  return keys;
}

class OperatorTest : public CrashTest {
 protected:
  void SetUp() override {
    CrashTest::SetUp();
    InstallPlainImages();
  }
};

TEST_F(OperatorTest, TwoOperatorsAddingAtOnceLoseNothing) {
  TestProgram first(WKUP_HEADLESS_PATH, AddingOperator("A", 150));
  TestProgram second(WKUP_HEADLESS_PATH, AddingOperator("B", 150));
  ASSERT_TRUE(first.Succeeded());
  ASSERT_TRUE(second.Succeeded());
  std::vector<std::string> records = RecordsOf(ReadFileBytes(kRecordFileName));
  EXPECT_EQ(records.size(), 300u);
  EXPECT_EQ(CheckAppendedInOrder(records, "A"), 150);
  EXPECT_EQ(CheckAppendedInOrder(records, "B"), 150);
}

TEST_F(OperatorTest, AnOrderAddedDuringAPurgeFromTheMenuLands) {
  const Orders orders = MakeOrders(10000);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    WriteFileBytes(kRecordFileName, orders.all);
    TestProgram purging(WKUP_HEADLESS_PATH, {"--type", "P", "--type", "Q"});
    SleepMicroseconds(5000);
    TestProgram adding(WKUP_HEADLESS_PATH, AddingOperator("C", 20));
    ASSERT_TRUE(purging.Succeeded());
    ASSERT_TRUE(adding.Succeeded());
    std::vector<std::string> records = RecordsOf(ReadFileBytes(kRecordFileName));
    EXPECT_EQ(CheckAppendedInOrder(records, "C"), 20);
    EXPECT_EQ(records.size(), RecordsOf(orders.purged).size() + 20);
  }
}

class CallRunDuringPurgeTest : public CrashTest {
 protected:
  void SetUp() override {
    CrashTest::SetUp();
    log = std::make_unique<testing::FakeVoiceLog>(dir.string() + ".calls");
  }
  void TearDown() override {
    log.reset();
    CrashTest::TearDown();
  }
  std::unique_ptr<testing::FakeVoiceLog> log;
  const std::string voiceDir = testing::FakeVoiceLog::voiceDir;
};

TEST_F(CallRunDuringPurgeTest, TheCallRunSeesTheWholeOldOrNewFile) {
  const Orders orders = MakeOrders(3000, 60);  // 50 orders due
  std::vector<std::string> due;
  for (const std::string& record : RecordsOf(orders.purged)) {
    const std::string phone = record.substr(30, 14);
    if (record.substr(44, 4) == "0700") due.push_back(phone.substr(0, phone.find(' ')));
  }
  ASSERT_EQ(due.size(), 50u);
  WriteFileBytes(kRecordFileName, orders.all);
  const int duration = TimeRun({"purge"});
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    log->Clear();
    WriteFileBytes(kRecordFileName, orders.all);
    TestProgram purge(kTool, {"purge"});
    SleepMicroseconds(duration);
    TestProgram callRun(kTool, {"callrun", "WKUP0700 CAL", voiceDir});
    ASSERT_TRUE(purge.Succeeded());
    ASSERT_TRUE(callRun.Succeeded());
    std::vector<std::string> called;
    for (const auto& call : log->Calls()) called.push_back(call.arguments.at(2));
    EXPECT_EQ(called, due);
    EXPECT_EQ(ReadFileBytes(kRecordFileName), orders.purged);
  }
}

TEST_F(CallRunDuringPurgeTest, AnOperatorOnAConfirmationScreenHoldsBackNeitherCallsNorAdds) {
  WriteFileBytes(kRecordFileName, MakeRecord("Guest", "555-1", "0700"));
  OpenRecordFile(1, kRecordFileName);  // as edit mode does while it waits for Y or N
  auto start = Clock::now();
  EXPECT_TRUE(TestProgram(kTool, {"callrun", "WKUP0700 CAL", voiceDir}).Succeeded());
  EXPECT_TRUE(TestProgram(kTool, {"append", "D", "1"}).Succeeded());
  EXPECT_LT(MillisecondsOf(Clock::now() - start), 5000.0);
  CloseAllFiles();
  EXPECT_EQ(log->Calls().size(), 1u);
  EXPECT_EQ(ReadFileBytes(kRecordFileName).size(), 2 * kRecordSize);
}

}  // namespace
}  // namespace wkup

namespace wkup {
namespace {

// The package's sticky data directory (root's, group-writable, set-group-ID),
// the record file operator A's: operator B's purge cannot rename over it
// and copies in place, by the redo step.
class StickyPurgeTest : public CallRunDuringPurgeTest {
 protected:
  static constexpr uid_t kA = 64101, kB = 64102;
  static constexpr gid_t kGroup = 64110;
  void SetUp() override {
    CallRunDuringPurgeTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "playing two operators needs root";
    ASSERT_EQ(chown(".", 0, kGroup), 0);
    ASSERT_EQ(chmod(".", 03775), 0);
  }
  // The record file as operator A left it.
  void Restore(const std::string& bytes) {
    unlink(CommitFileName(kRecordFileName).c_str());
    WriteFileBytes(kRecordFileName, bytes);
    ASSERT_EQ(chown(kRecordFileName, kA, kGroup), 0);
    ASSERT_EQ(chmod(kRecordFileName, 0660), 0);
  }
  static std::vector<std::string> As(uid_t uid, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                  "--groups=" + std::to_string(kGroup), "--", kTool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  static std::string CommitLeft() {
    struct stat info {};
    if (lstat(CommitFileName(kRecordFileName).c_str(), &info) != 0) return "none";
    return info.st_size == 0 ? "done" : "unfinished";
  }
};

TEST_F(StickyPurgeTest, APurgeKilledDuringTheCopyInPlaceIsRolledForwardByTheNextReader) {
  const Orders orders = MakeOrders(20000, 400);  // 34 orders due at 0700
  std::vector<std::string> due;
  for (const std::string& record : RecordsOf(orders.purged))
    if (record.substr(44, 4) == "0700") due.push_back(record.substr(30, record.find(' ', 30) - 30));
  const std::string setpriv = "/usr/bin/setpriv";
  Restore(orders.all);
  auto start = Clock::now();
  ASSERT_TRUE(TestProgram(setpriv, As(kB, {"purge"})).Succeeded());
  const int duration =
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  ASSERT_EQ(ReadFileBytes(kRecordFileName), orders.purged);
  struct stat info {};
  ASSERT_EQ(stat(kRecordFileName, &info), 0);
  EXPECT_EQ(info.st_uid, kA) << "the purge copied in place";
  EXPECT_EQ(CommitLeft(), "none");

  std::map<std::string, int> outcomes;
  for (int kill = 0; kill < 240; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Restore(orders.all);
    TestProgram purge(setpriv, As(kB, {"purge"}));
    // Late in the purge: the copy in place comes last.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(duration / 3, duration * 11 / 10)(random)));
    purge.Kill();
    const std::string left = CommitLeft();
    ++outcomes[left];
    const bool torn =
        ReadFileBytes(kRecordFileName) != orders.all && ReadFileBytes(kRecordFileName) != orders.purged;
    if (torn) ++outcomes["torn before the reader"];
    // The next reader: the value-typed read (wkup-orders list), an add by
    // operator A, a call run.
    std::string expectedOld = orders.all, expectedNew = orders.purged;
    switch (kill % 3) {
      case 0: {
        std::string seen;
        ForEachOrder([&seen](const Order& order) {
          seen.append(reinterpret_cast<const char*>(&order.record), kRecordSize);
          return true;
        });
        EXPECT_TRUE(seen == orders.all || seen == orders.purged) << "the reader saw " << seen.size() << " bytes";
        break;
      }
      case 1: {
        ASSERT_TRUE(TestProgram(setpriv, As(kA, {"append", "A", "1"})).Succeeded());
        expectedOld += Appended("A", 0);
        expectedNew += Appended("A", 0);
        break;
      }
      case 2: {
        log->Clear();
        ASSERT_TRUE(TestProgram(kTool, {"callrun", "WKUP0700 CAL", voiceDir}).Succeeded());
        std::vector<std::string> called;
        for (const auto& call : log->Calls()) called.push_back(call.arguments.at(2));
        // Only the old file's deleted orders differ at 0700, and they are
        // never called: the same calls either way, each once.
        EXPECT_EQ(called, due);
        break;
      }
    }
    const std::string after = ReadFileBytes(kRecordFileName);
    if (after == expectedOld) {
      ++outcomes["old"];
    } else if (after == expectedNew) {
      ++outcomes["new"];
    } else {
      ADD_FAILURE() << "the record file is " << after.size() << " bytes of neither (commit file " << left << ")";
      break;
    }
    EXPECT_NE(CommitLeft(), "unfinished") << "the reader did not finish the copy";
    if (left == "unfinished" && torn) {
      EXPECT_EQ(after, expectedNew) << "rolled forward";
    }
  }
  std::printf(
      "sticky purge of 20,000 orders as another user (%.1f ms) killed 240 times: %d old, %d new; "
      "commit file left unfinished %d times (the record file torn %d times), done %d, none %d\n",
      duration / 1000.0, outcomes["old"], outcomes["new"], outcomes["unfinished"],
      outcomes["torn before the reader"], outcomes["done"], outcomes["none"]);
  EXPECT_GT(outcomes["old"], 0);
  EXPECT_GT(outcomes["new"], 0);
  EXPECT_GT(outcomes["unfinished"], 0) << "no kill came during the copy in place";
  // A purge after the kills leaves nothing of the redo step behind.
  Restore(orders.all);
  ASSERT_TRUE(TestProgram(setpriv, As(kB, {"purge"})).Succeeded());
  EXPECT_EQ(ReadFileBytes(kRecordFileName), orders.purged);
  EXPECT_EQ(CommitLeft(), "none");
}

}  // namespace
}  // namespace wkup
