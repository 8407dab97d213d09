#include "records/globals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "base/failure.h"
#include "console/console.h"
#include "console/palette.h"
#include "records/dir_lock.h"
#include "records/record.h"
#include "records/record_file.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using testing::DataDirTest;

class ResetGlobalsTest : public DataDirTest {};

bool AllZero(const std::array<uint8_t, 768>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Whether another open of the data directory can take the exclusive lock.
bool DirectoryFree() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

TEST_F(ResetGlobalsTest, GlobalsAndTheStateNamedBesideThemGoBackAsAtStartUp) {
  StoreField(G.Record.Name, "John Smith");
  G.RecordCount = 7;
  G.CurrentRecord = 3;
  G.OutRecord = 2;
  G.ConfirmMode = 1;
  G.Chosen = 1;
  G.CommandTail = "WKUP0700 CALL";
  G.ProgramDir = "/opt/voice/";
  G.CallKey = "WKUP0700 CAL";
  G.FailedCalls = 2;
  SavePalette();
  FadePalette(128, 0, 256);
  ASSERT_FALSE(AllZero(SavedPalette));
  ASSERT_FALSE(AllZero(ScaledPalette));
  OpenRecordFile(1, kRecordFileName);
  OpenRecordFile(2, kTempFileName);
  WriteRecord(2, 1);  // gathered, not yet in the file
  ASSERT_EQ(DirectoryLockMode(), DirLockMode::Shared);

  ResetGlobals();

  const auto* record = reinterpret_cast<const unsigned char*>(&G.Record);
  EXPECT_TRUE(std::all_of(record, record + kRecordSize, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(G.RecordCount, 0);
  EXPECT_EQ(G.CurrentRecord, 0);
  EXPECT_EQ(G.OutRecord, 0);
  EXPECT_EQ(G.ConfirmMode, 0);
  EXPECT_EQ(G.Chosen, 0);
  EXPECT_EQ(G.CommandTail, "");
  EXPECT_EQ(G.ProgramDir, "");
  EXPECT_EQ(G.CallKey, "");
  EXPECT_EQ(G.FailedCalls, 0);
  EXPECT_THROW(CurrentConsole(), Failure) << "no console";
  EXPECT_TRUE(AllZero(SavedPalette));
  EXPECT_TRUE(AllZero(ScaledPalette));
  EXPECT_EQ(DirectoryLockMode(), DirLockMode::None);
  EXPECT_TRUE(DirectoryFree());
  EXPECT_EQ(std::filesystem::file_size(kTempFileName), 0u) << "the gathered write is dropped";
  // Both numbers are free again.
  OpenRecordFile(1, kRecordFileName);
  OpenRecordFile(2, kTempFileName);
  CloseAllFiles();
}

TEST_F(ResetGlobalsTest, ReleasesTheExclusiveLock) {
  LockDirectoryExclusive();
  ASSERT_FALSE(DirectoryFree());
  ResetGlobals();
  EXPECT_EQ(DirectoryLockMode(), DirLockMode::None);
  EXPECT_TRUE(DirectoryFree());
}

}  // namespace
}  // namespace wkup
