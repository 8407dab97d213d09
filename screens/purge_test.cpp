#include "screens/screens.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "console/console.h"
#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"
#include "tests/support/test_env.h"
#include "tests/support/unprivileged.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;
using testing::DataDirTest;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

std::string Live(int i) { return MakeRecord("Name " + std::to_string(i), "555-" + std::to_string(i), "0700"); }
std::string Deleted(int i) { return MakeRecord("deleted", "deleted", std::to_string(i)); }

class PurgeTest : public DataDirTest {
 protected:
  void Purge(const std::string& before) {
    WriteFileBytes(kRecordFileName, before);
    PurgeRecords();
  }
  std::string After() { return ReadFileBytes(kRecordFileName); }
};

TEST_F(PurgeTest, DrawsTheBoxInTheCurrentColoursThenPauses) {
  SetColors(14, 1);
  Purge("");
  const char* rows[] = {
      "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
      "\xB3 Purging Records      \xB3",
      "\xB3                      \xB3",
      "\xB3   Please Wait......  \xB3",
      "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(console.TextAt(13 + i, 29, 24), rows[i]) << "row " << 13 + i;
    EXPECT_EQ(console.AttrAt(13 + i, 29), 0x1E);
    EXPECT_EQ(console.AttrAt(13 + i, 52), 0x1E);
  }
  EXPECT_EQ(console.CharAt(13, 28), 0);
  EXPECT_EQ(console.CharAt(13, 53), 0);
  EXPECT_EQ(console.Cursor().row, 17);
  EXPECT_EQ(console.Cursor().column, 53);
  EXPECT_GE(backend.Now(), 900'000'000);  // the one-second pause
}

TEST_F(PurgeTest, KeepsTheLiveWholeRecordsInOrder) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string partial = Live(9).substr(0, 50);
  const std::vector<Case> cases = {
      {"second and fifth deleted", Live(1) + Deleted(2) + Live(3) + Live(4) + Deleted(5),
       Live(1) + Live(3) + Live(4)},
      {"all deleted", Deleted(1) + Deleted(2), ""},
      {"none deleted", Live(1) + Live(2), Live(1) + Live(2)},
      {"empty file", "", ""},
      {"only an incomplete record", partial, ""},
      {"only an incomplete deleted record", Deleted(1).substr(0, 60), ""},
      {"two records and five bytes", Live(1) + Live(2) + "12345", Live(1) + Live(2)},
      {"deleted mark tests",
       Live(1) + MakeRecord("a", " deleted", "1") + MakeRecord("b", "DELETED", "1") +
           MakeRecord("deleted", "555-1", "1") + MakeRecord("c", "deleted", "1"),
       Live(1) + MakeRecord("a", " deleted", "1") + MakeRecord("b", "DELETED", "1") +
           MakeRecord("deleted", "555-1", "1")},
      {"deleted before an incomplete record", Live(1) + Deleted(2) + partial, Live(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Purge(c.before);
    EXPECT_EQ(After(), c.after);
    EXPECT_FALSE(fs::exists(kTempFileName));
  }
}

TEST_F(PurgeTest, CreatesAMissingRecordFileEmpty) {
  PurgeRecords();
  EXPECT_TRUE(fs::exists(kRecordFileName));
  EXPECT_EQ(After(), "");
  // Record 1 was still read: the buffer holds its zero bytes.
  EXPECT_EQ(std::string(G.Record.Name, 30), std::string(30, '\0'));
}

TEST_F(PurgeTest, LeavesTheCountersAndBufferAsTheLoopEnds) {
  Purge(Live(1) + Deleted(2) + Live(3));
  EXPECT_EQ(G.RecordCount, 3);
  EXPECT_EQ(G.CurrentRecord, 4);
  EXPECT_EQ(G.OutRecord, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&G.Record), kRecordSize), Live(3));
}

TEST_F(PurgeTest, ALeftoverTemporaryFileDoesNotLeakIn) {
  WriteFileBytes(kTempFileName, Live(7) + Live(8) + Live(9));
  Purge(Deleted(1) + Live(2));
  EXPECT_EQ(After(), Live(2));
  EXPECT_FALSE(fs::exists(kTempFileName));
}

TEST_F(PurgeTest, TheNewFileKeepsTheOldPermissions) {
  WriteFileBytes(kRecordFileName, Live(1) + Deleted(2));
  chmod(kRecordFileName, 0664);
  PurgeRecords();
  struct stat after {};
  ASSERT_EQ(stat(kRecordFileName, &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
}

TEST_F(PurgeTest, ReplacesTheFileWithANewOne) {
  WriteFileBytes(kRecordFileName, Live(1) + Deleted(2));
  struct stat before {};
  ASSERT_EQ(stat(kRecordFileName, &before), 0);
  // A reader that opened the old file keeps reading the old file.
  int reader = open(kRecordFileName, O_RDONLY);
  PurgeRecords();
  struct stat after {};
  ASSERT_EQ(stat(kRecordFileName, &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  struct stat old {};
  fstat(reader, &old);
  EXPECT_EQ(old.st_size, 210);
  close(reader);
}

// Each failure ends the purge with its reason and leaves the old file whole.
class PurgeFailureTest : public PurgeTest {
 protected:
  const std::string before = Live(1) + Deleted(2) + Live(3) + Live(4) + Live(5) + Live(6);

  void SetUp() override {
    PurgeTest::SetUp();
    WriteFileBytes(kRecordFileName, before);
  }

  void ExpectFailureKeepsFile(const std::string& reasonStart) {
    try {
      PurgeRecords();
      ADD_FAILURE() << "the purge did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()).rfind(reasonStart, 0), 0u) << failure.what();
    }
    EXPECT_EQ(After(), before);
    EXPECT_EQ(DirectoryLockMode(), DirLockMode::None);
    OpenRecordFile(1, kRecordFileName);  // file 1 was closed
    CloseAllFiles();
  }
};

TEST_F(PurgeFailureTest, ReadOnlyDirectory) {
  chmod(kRecordFileName, 0666);
  chmod(".", 0555);
  testing::Unprivileged user;
  ExpectFailureKeepsFile("cannot create tempfile.tmp: Permission denied");
}

TEST_F(PurgeFailureTest, ReadOnlyRecordFile) {
  chmod(kRecordFileName, 0444);
  testing::Unprivileged user;
  ExpectFailureKeepsFile("cannot purge wkupinfo.dat: Permission denied");
  EXPECT_FALSE(fs::exists(kTempFileName));
}

TEST_F(PurgeFailureTest, TemporaryNameTakenByADirectory) {
  fs::create_directories(fs::path(kTempFileName) / "inside");
  ExpectFailureKeepsFile("cannot remove the leftover tempfile.tmp");
}

TEST_F(PurgeFailureTest, DiskFullWhileCopying) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 300;  // room for two records of the copy
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  ExpectFailureKeepsFile("cannot write tempfile.tmp: File too large");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(fs::exists(kTempFileName));
}

TEST_F(PurgeTest, WaitsWithTheBoxUpWhileAnotherProcessHasTheFileOpen) {
  WriteFileBytes(kRecordFileName, Live(1) + Deleted(2));
  int other = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  std::atomic<bool> done = false;
  std::thread purge([&] {
    PurgeRecords();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done);
  EXPECT_EQ(After(), Live(1) + Deleted(2));
  EXPECT_EQ(console.TextAt(16, 33, 17), "Please Wait......");
  close(other);
  purge.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(After(), Live(1));
}

}  // namespace
}  // namespace wkup
