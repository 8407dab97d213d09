#include "records/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/record.h"
#include "tests/support/test_env.h"
#include "tests/support/unprivileged.h"

namespace wkup {
namespace {

using testing::DataDirTest;
using testing::MakeRecord;
using testing::ReadFileBytes;
using testing::Unprivileged;
using testing::WriteFileBytes;

std::string BufferBytes() { return std::string(reinterpret_cast<const char*>(&G.Record), kRecordSize); }

void SetBuffer(const std::string& bytes) { std::memcpy(&G.Record, bytes.data(), kRecordSize); }

std::string Orders(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i)
    bytes += MakeRecord("Name " + std::to_string(i), "555-" + std::to_string(i), "0700");
  return bytes;
}

// Whether another open file description could take an exclusive flock now.
bool CanLockExclusively(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

class RecordFileTest : public DataDirTest {};

// Guests' names and numbers were readable by every account (0664).
TEST_F(RecordFileTest, AFileMadeHereIsTheGroupsOnlyWhateverTheUmask) {
  for (mode_t mask : {0022, 0002, 0077, 0}) {
    std::remove(kRecordFileName);
    mode_t was = umask(mask);
    OpenRecordFile(1, kRecordFileName);
    CloseFile(1);
    umask(was);
    struct stat info {};
    ASSERT_EQ(stat(kRecordFileName, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u) << "umask " << mask;
  }
}

TEST_F(RecordFileTest, OpenCreatesAMissingFileAndNeverTruncates) {
  OpenRecordFile(1, kRecordFileName);
  EXPECT_EQ(CountRecords(1), 0);
  CloseFile(1);
  EXPECT_EQ(ReadFileBytes(kRecordFileName), "");

  WriteFileBytes(kRecordFileName, Orders(2) + "abc");
  OpenRecordFile(1, kRecordFileName);
  CloseAllFiles();
  EXPECT_EQ(ReadFileBytes(kRecordFileName), Orders(2) + "abc");
}

// The count is taken at full width: a file of more than 32,767 whole records
// is refused whatever its length, never counted as a wrapped 16-bit number.
TEST_F(RecordFileTest, CountIsWholeRecordsAtFullWidthUpToTheMost) {
  struct Case {
    std::size_t bytes;
    int32_t count;  // -1: refused
  };
  constexpr std::size_t r = kRecordSize;
  for (Case c : {Case{0, 0}, Case{104, 0}, Case{105, 1}, Case{110, 1}, Case{215, 2}, Case{32767 * r, 32767},
                 Case{32767 * r + 104, 32767}, Case{32768 * r, -1}, Case{65535 * r, -1}, Case{65536 * r, -1},
                 Case{65536 * r + 50, -1}, Case{65546 * r, -1}}) {
    SCOPED_TRACE(c.bytes);
    const std::string bytes(c.bytes, 'x');
    WriteFileBytes(kRecordFileName, bytes);
    OpenRecordFile(1, kRecordFileName);
    if (c.count >= 0) {
      EXPECT_EQ(CountRecords(1), c.count);
    } else {
      try {
        CountRecords(1);
        ADD_FAILURE() << "a file of more than the most records was counted";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
        EXPECT_STREQ(failure.what(),
                     "cannot use wkupinfo.dat: it holds more than 32767 orders, the most a record file may hold");
      }
    }
    CloseFile(1);
    EXPECT_EQ(ReadFileBytes(kRecordFileName), bytes);
  }
}

TEST_F(RecordFileTest, ReadFillsWithZeroBytesPastTheEnd) {
  const std::string zeros(kRecordSize, '\0');
  WriteFileBytes(kRecordFileName, "");
  OpenRecordFile(1, kRecordFileName);
  SetBuffer(std::string(kRecordSize, 'q'));
  ReadRecord(1, 1);
  EXPECT_EQ(BufferBytes(), zeros);
  CloseFile(1);

  WriteFileBytes(kRecordFileName, Orders(1) + "12345");
  OpenRecordFile(1, kRecordFileName);
  ReadRecord(1, 1);
  EXPECT_EQ(BufferBytes(), Orders(1));
  ReadRecord(1, 2);
  EXPECT_EQ(BufferBytes(), "12345" + std::string(100, '\0'));
  ReadRecord(1, 3);
  EXPECT_EQ(BufferBytes(), zeros);
}

TEST_F(RecordFileTest, AppendOverwritesAnIncompleteLastRecord) {
  WriteFileBytes(kRecordFileName, Orders(1) + "12345");
  OpenRecordFile(1, kRecordFileName);
  SetBuffer(MakeRecord("New", "555-9", "0800"));
  WriteRecord(1, CountRecords(1) + 1);
  CloseAllFiles();
  EXPECT_EQ(ReadFileBytes(kRecordFileName), Orders(1) + MakeRecord("New", "555-9", "0800"));
}

std::vector<Order> Visited(IncompleteRecord incomplete) {
  std::vector<Order> orders;
  ForEachOrder(
      [&orders](const Order& order) {
        orders.push_back(order);
        return true;
      },
      incomplete);
  return orders;
}

TEST_F(RecordFileTest, ForEachOrderVisitsAnIncompleteLastRecordOnlyWhenAsked) {
  const std::string third = MakeRecord("Torn", "555-3", "0730");
  WriteFileBytes("wkupinfo.dat", Orders(2) + third.substr(0, 50));
  std::vector<Order> whole = Visited(IncompleteRecord::Skip), all = Visited(IncompleteRecord::Visit);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_FALSE(whole[1].Incomplete());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].number, 3);
  EXPECT_EQ(all[2].bytes, 50u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&all[2].record), kRecordSize),
            third.substr(0, 50) + std::string(55, ' '))
      << "the missing bytes read as blanks";
  WriteFileBytes("wkupinfo.dat", Orders(2));
  EXPECT_EQ(Visited(IncompleteRecord::Visit).size(), 2u);
}

TEST_F(RecordFileTest, WriteInPlaceChangesOnlyThatRecord) {
  WriteFileBytes(kRecordFileName, Orders(3));
  OpenRecordFile(1, kRecordFileName);
  ReadRecord(1, 2);
  StoreField(G.Record.WakeTime, "0615");
  WriteRecord(1, 2);
  ReadRecord(1, 2);
  EXPECT_EQ(FieldText(G.Record.WakeTime), "0615");
  CloseAllFiles();
  std::string expected = Orders(3);
  expected.replace(kRecordSize + 44, 4, "0615");
  EXPECT_EQ(ReadFileBytes(kRecordFileName), expected);
}

TEST_F(RecordFileTest, ReadSeesRecordsAddedByOthersWhileOpen) {
  WriteFileBytes(kRecordFileName, Orders(2));
  OpenRecordFile(1, kRecordFileName);
  ReadRecord(1, 1);
  WriteFileBytes(kRecordFileName, Orders(3));  // another process appends
  ReadRecord(1, 3);
  EXPECT_EQ(BufferBytes(), Orders(3).substr(2 * kRecordSize));
}

TEST_F(RecordFileTest, TheLastOfTheMostRecordsIsAddressable) {
  std::string bytes(3440535 - kRecordSize, ' ');
  bytes += MakeRecord("Last", "555-0000", "0700");
  WriteFileBytes(kRecordFileName, bytes);
  OpenRecordFile(1, kRecordFileName);
  ASSERT_EQ(CountRecords(1), 32767);
  ReadRecord(1, 32767);
  EXPECT_EQ(FieldText(G.Record.Name).substr(0, 4), "Last");
  // The next append's number wraps to -32768 and is refused.
  EXPECT_THROW(WriteRecord(1, static_cast<int16_t>(CountRecords(1) + 1)), Failure);
}

TEST_F(RecordFileTest, RecordNumbersOfZeroOrLessFail) {
  OpenRecordFile(1, kRecordFileName);
  for (int32_t n : {0, -1, -32768}) {
    SCOPED_TRACE(n);
    try {
      ReadRecord(1, n);
      ADD_FAILURE() << "read did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
      EXPECT_NE(std::string(failure.what()).find("not positive"), std::string::npos);
    }
    EXPECT_THROW(WriteRecord(1, n), Failure);
  }
  CloseAllFiles();
  EXPECT_EQ(ReadFileBytes(kRecordFileName), "");
}

TEST_F(RecordFileTest, FileNumbersMustBeValidAndOpenOnce) {
  EXPECT_THROW(OpenRecordFile(3, "other.dat"), Failure);
  EXPECT_THROW(ReadRecord(2, 1), Failure);  // not open
  OpenRecordFile(2, kTempFileName);
  EXPECT_THROW(OpenRecordFile(2, kTempFileName), Failure);
  CloseFile(2);
  CloseFile(2);  // closing a closed number does nothing
  CloseFile(1);
}

TEST_F(RecordFileTest, ReadOnlyFileCanBeReadAndItsFirstWriteFails) {
  WriteFileBytes(kRecordFileName, Orders(2));
  chmod(kRecordFileName, 0444);
  Unprivileged user;
  OpenRecordFile(1, kRecordFileName);
  ReadRecord(1, 2);
  EXPECT_EQ(BufferBytes(), Orders(2).substr(kRecordSize));
  try {
    WriteRecord(1, 3);
    ADD_FAILURE() << "write did not fail";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "cannot write wkupinfo.dat: Permission denied");
  }
  CloseAllFiles();
  EXPECT_EQ(ReadFileBytes(kRecordFileName), Orders(2));
}

TEST_F(RecordFileTest, WriteOnlyFileCanBeAppendedTo) {
  WriteFileBytes(kRecordFileName, Orders(1));
  chmod(kRecordFileName, 0222);
  {
    Unprivileged user;
    OpenRecordFile(1, kRecordFileName);
    SetBuffer(Orders(2).substr(kRecordSize));
    WriteRecord(1, CountRecords(1) + 1);
    try {
      ReadRecord(1, 1);
      ADD_FAILURE() << "read did not fail";
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), "cannot read wkupinfo.dat: Permission denied");
    }
    CloseAllFiles();
  }
  EXPECT_EQ(ReadFileBytes(kRecordFileName), Orders(2));
}

TEST_F(RecordFileTest, OpenFailsWithItsReasonWhenTheFileCannotBeCreated) {
  chmod(".", 0555);
  Unprivileged user;
  try {
    OpenRecordFile(1, kRecordFileName);
    ADD_FAILURE() << "open did not fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::Io);
    EXPECT_STREQ(failure.what(), "cannot open wkupinfo.dat: Permission denied");
  }
  EXPECT_EQ(DirectoryLockMode(), DirLockMode::None);
}

// A link planted under the record file's name, to a file elsewhere or to
// none, is refused with its reason; nothing is written or created through it.
TEST_F(RecordFileTest, ASymbolicLinkIsRefusedWithItsReason) {
  const std::string outside = dir.string() + ".outside";
  for (bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "link to a file" : "dangling link");
    std::remove(outside.c_str());
    if (targetExists) WriteFileBytes(outside, "private");
    ASSERT_EQ(symlink(outside.c_str(), kRecordFileName), 0);
    try {
      OpenRecordFile(1, kRecordFileName);
      ADD_FAILURE() << "the link was opened";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Io);
      EXPECT_STREQ(failure.what(), "cannot open wkupinfo.dat: it is a symbolic link");
    }
    EXPECT_EQ(DirectoryLockMode(), DirLockMode::None);
    struct stat info {};
    EXPECT_EQ(stat(outside.c_str(), &info) == 0, targetExists);
    if (targetExists) {
      EXPECT_EQ(ReadFileBytes(outside), "private");
    }
    std::remove(kRecordFileName);
  }
  std::remove(outside.c_str());
}

TEST_F(RecordFileTest, GatheredWritesToFileTwoAreSeenAndTheirFailureReported) {
  OpenRecordFile(2, kTempFileName);
  for (int i = 1; i <= 3; ++i) {
    SetBuffer(Orders(i).substr((i - 1) * kRecordSize));
    WriteRecord(2, i);
  }
  EXPECT_EQ(CountRecords(2), 3);
  ReadRecord(2, 2);
  EXPECT_EQ(BufferBytes(), Orders(2).substr(kRecordSize));
  CloseFile(2);
  EXPECT_EQ(ReadFileBytes(kTempFileName), Orders(3));

  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 200;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  OpenRecordFile(2, "other.tmp");
  WriteRecord(2, 1);
  WriteRecord(2, 2);
  EXPECT_THROW(
      {
        try {
          CloseFile(2);
        } catch (const Failure& failure) {
          EXPECT_STREQ(failure.what(), "cannot write other.tmp: File too large");
          throw;
        }
      },
      Failure);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  CloseAllFiles();  // the file was closed all the same
  OpenRecordFile(2, "other.tmp");
  CloseFile(2);
}

TEST_F(RecordFileTest, StoreFieldCutsAndPads) {
  WakeupRecord r{};
  StoreField(r.Address, "123456789012345678901234567");
  EXPECT_EQ(FieldText(r.Address), "1234567890123456789012345");
  StoreField(r.WakeTime, "7");
  EXPECT_EQ(FieldText(r.WakeTime), "7   ");
  StoreField(r.State, "");
  EXPECT_EQ(FieldText(r.State), "  ");
}

TEST_F(RecordFileTest, ResetCountersSetsOneOneZero) {
  G.RecordCount = 9;
  G.CurrentRecord = 9;
  G.OutRecord = 9;
  ResetCounters();
  EXPECT_EQ(G.RecordCount, 1);
  EXPECT_EQ(G.CurrentRecord, 1);
  EXPECT_EQ(G.OutRecord, 0);
}

TEST_F(RecordFileTest, TheOpenRecordFileHoldsTheSharedDirectoryLock) {
  OpenRecordFile(1, kRecordFileName);
  EXPECT_EQ(DirectoryLockMode(), DirLockMode::Shared);
  EXPECT_FALSE(CanLockExclusively("."));
  OpenRecordFile(2, kTempFileName);  // the temporary file takes no lock
  CloseFile(1);
  EXPECT_EQ(DirectoryLockMode(), DirLockMode::None);
  EXPECT_TRUE(CanLockExclusively("."));
  CloseAllFiles();
}

TEST_F(RecordFileTest, RecordWriteLockHoldsTheRecordFileOnlyWhileItLives) {
  OpenRecordFile(1, kRecordFileName);
  {
    RecordWriteLock lock(1);
    EXPECT_FALSE(CanLockExclusively(kRecordFileName));
  }
  EXPECT_TRUE(CanLockExclusively(kRecordFileName));
  CloseAllFiles();
  EXPECT_THROW(RecordWriteLock{1}, Failure);  // file 1 is not open
}

// A lock held by another process makes the program wait: the screen drawn so
// far ("SEARCHING...", "Please Wait") is shown first. A free lock shows nothing.
TEST_F(RecordFileTest, WaitingForALockShowsTheScreenFirst) {
  const struct {
    const char* what;
    const char* heldPath;  // what the other process locks
    bool openFirst;        // the record file is open before the lock is wanted
  } cases[] = {{"directory", ".", false}, {"append", kRecordFileName, true}};
  for (const auto& c : cases) {
    WriteFileBytes(kRecordFileName, Orders(1));
    if (c.openFirst) OpenRecordFile(1, kRecordFileName);
    int other = open(c.heldPath, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    console.MoveCursor(14, 35);
    console.PutText(c.what, false);
    std::string shown;
    std::atomic<bool> released{false};
    auto letGo = [&] {
      if (!released.exchange(true)) close(other);  // the other process lets go
    };
    backend.OnShow([&](const Console& screen) {
      shown = screen.TextAt(14, 35, static_cast<int>(std::strlen(c.what)));
      letGo();
    });
    std::thread lateLetGo([&] {  // so that a screen never shown fails, not hangs
      for (int i = 0; i < 300 && !released; ++i) usleep(10'000);
      letGo();
    });
    if (c.openFirst) {
      RecordWriteLock lock(1);
    } else {
      OpenRecordFile(1, kRecordFileName);
    }
    lateLetGo.join();
    EXPECT_EQ(shown, c.what);
    CloseAllFiles();
    shown.clear();
    OpenRecordFile(1, kRecordFileName);
    { RecordWriteLock lock(1); }
    EXPECT_EQ(shown, "") << c.what << ": shown although nothing waited";
    CloseAllFiles();
    backend.OnShow(nullptr);
  }
}

}  // namespace
}  // namespace wkup
