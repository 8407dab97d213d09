// Faults from outside: a full disk, read-only files and directories, missing
// or unreadable pictures and config.dat, and voice programs that cannot run,
// fail or are killed. Each gives its reason on standard error and a non-zero
// exit status, and no order is lost.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::robust {
namespace {

using ::testing::HasSubstr;

const std::vector<std::string> kCallTail = {"WKUP0700", "CALL"};

Order Guest(int i, const std::string& time = "0700") {
  return {"Guest " + std::to_string(i),
          std::to_string(i) + " Main St",
          "Springfield",
          "IL",
          "62701",
          "555-01" + std::to_string(i),
          time};
}

// count orders, every dueEvery-th one due at 0700, the others at 0800.
std::string Orders(int count, int dueEvery = 2) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += Guest(i, i % dueEvery == 0 ? "0700" : "0800").Record();
  return bytes;
}

std::vector<std::string> DueNumbers(int count, int dueEvery = 2) {
  std::vector<std::string> numbers;
  for (int i = 0; i < count; i += dueEvery) numbers.push_back(Guest(i).phone);
  return numbers;
}

bool Mounted(const std::string& where, const std::string& options) {
  return mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// --- A full disk -----------------------------------------------------------

enum class FullDisk { FileSizeLimit, Tmpfs };

// 4,096 orders fill exactly 105 pages, so that an append needs a new page.
constexpr int kFullDiskOrders = 4096;
constexpr int kFullDiskDueEvery = 512;

class FullDiskTest : public ::testing::TestWithParam<FullDisk> {
 protected:
  void SetUp() override {
    if (GetParam() == FullDisk::Tmpfs) {
      mountPoint_ = outer_ / "disk";
      fs::create_directory(mountPoint_);
      if (!Mounted(mountPoint_, "size=1m,mode=1777"))
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
      mounted_ = true;
    } else {
      mountPoint_ = outer_.Path().string();
    }
    Write("wkupinfo.dat", Orders(kFullDiskOrders, kFullDiskDueEvery));
    pictures_.Install();
    for (const char* name : {"wkupmain.ovl", "wkupinp.ovl", "brenvale.ovl", "sorquen2.ovl", "config.dat"})
      fs::copy_file(pictures_.Path() / name, fs::path(mountPoint_) / name);
    before_ = outer_.Read(Relative("wkupinfo.dat"));
    if (mounted_) FillDisk();
  }
  void TearDown() override {
    if (mounted_) umount(mountPoint_.c_str());
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(fs::path(mountPoint_) / name, std::ios::binary) << bytes;
  }
  std::string Relative(const std::string& name) const {
    return fs::relative(fs::path(mountPoint_) / name, outer_.Path()).string();
  }
  void FillDisk() {
    std::ofstream filler(fs::path(mountPoint_) / "filler", std::ios::binary);
    const std::string page(4096, 'x');
    while (filler.write(page.data(), page.size()) && filler.flush()) {
    }
  }
  RunSpec Limited(RunSpec run) {
    run.cwd = mountPoint_;
    // Room for half the orders: no append, and no copy of them all.
    if (GetParam() == FullDisk::FileSizeLimit) run.fileSizeLimit = static_cast<long long>(before_.size() / 2);
    return run;
  }
  std::string Current() { return outer_.Read(Relative("wkupinfo.dat")); }

  DataDir outer_;
  DataDir pictures_;
  DataDir logs_;
  std::string mountPoint_;
  bool mounted_ = false;
  std::string before_;
};

const char* DiskFullReason(FullDisk kind) {
  return kind == FullDisk::Tmpfs ? "No space left on device" : "File too large";
}

TEST_P(FullDiskTest, AnAddFailsWithItsReasonAndKeepsEveryOrder) {
  RunOutcome outcome = RunProcess(Limited(Session(outer_, AddKeys(Guest(9999)))));
  EXPECT_EQ(outcome.exitCode, 1) << Describe(outcome);
  EXPECT_THAT(outcome.err, HasSubstr("wkup: cannot write wkupinfo.dat"));
  EXPECT_THAT(outcome.err, HasSubstr(DiskFullReason(GetParam())));
  EXPECT_EQ(Current(), before_);
}

TEST_P(FullDiskTest, AnAddCutShortIsUndoneBeforeItsReasonIsShown) {
  if (GetParam() != FullDisk::FileSizeLimit) GTEST_SKIP() << "a file-size limit cuts the write at a chosen byte";
  RunSpec run = Limited(Session(outer_, AddKeys(Guest(9999))));
  run.fileSizeLimit = static_cast<long long>(before_.size() + 79);  // 79 bytes of the new order fit
  RunOutcome outcome = RunProcess(run);
  EXPECT_EQ(outcome.exitCode, 1) << Describe(outcome);
  EXPECT_THAT(outcome.err, HasSubstr("wkup: cannot write wkupinfo.dat: File too large"));
  EXPECT_EQ(Current().size(), before_.size()) << "no torn order is left at the end";
  EXPECT_TRUE(Current() == before_);
}

TEST_P(FullDiskTest, APurgeFailsWithItsReasonAndLeavesTheRecordFile) {
  RunOutcome outcome = RunProcess(Limited(Session(outer_, PurgeKeys())));
  EXPECT_EQ(outcome.exitCode, 1) << Describe(outcome);
  EXPECT_THAT(outcome.err, HasSubstr("tempfile.tmp"));
  EXPECT_THAT(outcome.err, HasSubstr(DiskFullReason(GetParam())));
  EXPECT_EQ(Current(), before_);
}

TEST_P(FullDiskTest, ACallRunNeedsNoSpace) {
  const std::string log = logs_ / "calls.log";
  RunOutcome outcome = RunProcess(Limited(CallRun(outer_, kCallTail, log)));
  EXPECT_EQ(outcome.exitCode, 0) << Describe(outcome);
  EXPECT_EQ(CalledNumbers(log), DueNumbers(kFullDiskOrders, kFullDiskDueEvery));
  EXPECT_EQ(Current(), before_);
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Values(FullDisk::FileSizeLimit, FullDisk::Tmpfs),
                         [](const auto& disk) {
                           return disk.param == FullDisk::Tmpfs ? "Tmpfs" : "FileSizeLimit";
                         });

// --- Read-only files and directories ---------------------------------------
// Run as an unprivileged user, for whom file modes hold.

class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NobodyCanRunTheTools()) GTEST_SKIP() << "the build directory is closed to other users";
    dir_.Install();
    dir_.Write("wkupinfo.dat", Orders(6));
    before_ = dir_.Read("wkupinfo.dat");
  }
  RunOutcome RunAsNobody(RunSpec run) {
    run.asNobody = true;
    return RunProcess(run);
  }
  void ReadOnlyFile() { chmod((dir_ / "wkupinfo.dat").c_str(), 0444); }
  void ReadOnlyDirectory() { chmod(dir_.Path().c_str(), 0555); }

  DataDir dir_;
  DataDir logs_;
  std::string before_;
};

TEST_F(ReadOnlyTest, ARecordFileThatCannotBeWrittenRefusesAddsAndDeletes) {
  ReadOnlyFile();
  for (const auto& keys : {AddKeys(Guest(77)), DeleteKeys("Guest 2")}) {
    RunOutcome outcome = RunAsNobody(Session(dir_, keys));
    EXPECT_EQ(outcome.exitCode, 1) << Describe(outcome);
    EXPECT_THAT(outcome.err, HasSubstr("wkup: cannot write wkupinfo.dat"));
    EXPECT_EQ(dir_.Read("wkupinfo.dat"), before_);
  }
}

TEST_F(ReadOnlyTest, AReadOnlyRecordFileStillGetsItsCallRun) {
  ReadOnlyFile();
  const std::string log = logs_ / "calls.log";
  RunOutcome outcome = RunAsNobody(CallRun(dir_, kCallTail, log));
  EXPECT_EQ(outcome.exitCode, 0) << Describe(outcome);
  EXPECT_EQ(CalledNumbers(log), DueNumbers(6));
}

TEST_F(ReadOnlyTest, AReadOnlyDirectoryRefusesThePurgeAndKeepsTheOrders) {
  dir_.Write("wkupinfo.dat", before_ + Order{"deleted", "", "", "", "", "deleted", "0700"}.Record());
  const std::string withDeleted = dir_.Read("wkupinfo.dat");
  ReadOnlyDirectory();
  RunOutcome outcome = RunAsNobody(Session(dir_, PurgeKeys()));
  EXPECT_EQ(outcome.exitCode, 1) << Describe(outcome);
  EXPECT_THAT(outcome.err, HasSubstr("tempfile.tmp: Permission denied"));
  EXPECT_EQ(dir_.Read("wkupinfo.dat"), withDeleted);
  EXPECT_FALSE(fs::exists(dir_ / "tempfile.tmp"));
}

TEST_F(ReadOnlyTest, AReadOnlyDirectoryStillTakesAddsToItsRecordFile) {
  ReadOnlyDirectory();
  RunOutcome outcome = RunAsNobody(Session(dir_, AddKeys(Guest(77))));
  EXPECT_EQ(outcome.exitCode, 0) << Describe(outcome);
  EXPECT_EQ(dir_.Read("wkupinfo.dat"), before_ + Guest(77).Record());
}

TEST_F(ReadOnlyTest, ARecordFileThatCannotBeCreatedEndsTheCallRun) {
  fs::remove(dir_ / "wkupinfo.dat");
  ReadOnlyDirectory();
  RunOutcome outcome = RunAsNobody(CallRun(dir_, kCallTail, logs_ / "calls.log"));
  EXPECT_EQ(outcome.exitCode, 1) << Describe(outcome);
  EXPECT_THAT(outcome.err, HasSubstr("wkup: cannot open wkupinfo.dat: Permission denied"));
}

// --- Pictures and config.dat -----------------------------------------------

enum class Damage { Missing, Unreadable, Directory };

struct FileFault {
  const char* file;
  Damage damage;
  const char* reason;  // on standard error
};

const FileFault kFileFaults[] = {
    {"config.dat", Damage::Missing, "wkup: cannot open config.dat: No such file or directory"},
    {"config.dat", Damage::Unreadable, "wkup: cannot open config.dat: Permission denied"},
    {"config.dat", Damage::Directory, "wkup: cannot open config.dat: it is not a regular file"},
    {"brenvale.ovl", Damage::Missing, "wkup: cannot open brenvale.ovl: No such file or directory"},
    {"brenvale.ovl", Damage::Unreadable, "wkup: cannot open brenvale.ovl: Permission denied"},
    {"brenvale.ovl", Damage::Directory, "wkup: cannot open brenvale.ovl: it is not a regular file"},
    {"sorquen2.ovl", Damage::Missing, "wkup: cannot open sorquen2.ovl: No such file or directory"},
    {"sorquen2.ovl", Damage::Unreadable, "wkup: cannot open sorquen2.ovl: Permission denied"},
    {"wkupmain.ovl", Damage::Missing, "wkup: cannot open wkupmain.ovl: No such file or directory"},
    {"wkupmain.ovl", Damage::Unreadable, "wkup: cannot open wkupmain.ovl: Permission denied"},
    {"wkupmain.ovl", Damage::Directory, "wkup: cannot open wkupmain.ovl: it is not a regular file"},
    {"wkupinp.ovl", Damage::Missing, "wkup: cannot open wkupinp.ovl: No such file or directory"},
    {"wkupinp.ovl", Damage::Unreadable, "wkup: cannot open wkupinp.ovl: Permission denied"},
};

void Damaged(const DataDir& dir, const FileFault& fault) {
  fs::remove(dir / fault.file);
  if (fault.damage == Damage::Unreadable) dir.Write(fault.file, "unreadable");
  if (fault.damage == Damage::Unreadable) chmod((dir / fault.file).c_str(), 0);
  if (fault.damage == Damage::Directory) fs::create_directory(dir / fault.file);
}

TEST(FileFaultTest, EachDamagedFileEndsTheProgramWithItsReason) {
  if (!NobodyCanRunTheTools()) GTEST_SKIP() << "the build directory is closed to other users";
  for (const FileFault& fault : kFileFaults) {
    SCOPED_TRACE(std::string(fault.file) + " damage " + std::to_string(static_cast<int>(fault.damage)));
    DataDir dir;
    dir.Install();
    dir.Write("wkupinfo.dat", Orders(4));
    Damaged(dir, fault);
    std::vector<std::string> keys = AddKeys(Guest(50));
    keys.push_back("--dump");
    RunSpec run = Session(dir, keys);
    run.asNobody = true;
    RunOutcome outcome = RunProcess(run);
    EXPECT_EQ(outcome.exitCode, 1) << Describe(outcome);
    EXPECT_THAT(outcome.err, HasSubstr(fault.reason));
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    // Only a missing file shows the message on the screen.
    const bool message = outcome.out.rfind("Error 10001 Unable to Open Config File ", 0) == 0;
    EXPECT_EQ(message, fault.damage == Damage::Missing) << outcome.out.substr(0, 81);
    EXPECT_EQ(dir.Read("wkupinfo.dat"), Orders(4));
  }
}

// A read-only record file is opened read-only as the fallback; the write
// then names the refused access, not the descriptor's mode.
TEST_F(ReadOnlyTest, AWriteToAReadOnlyRecordFileNamesTheRefusedAccess) {
  ReadOnlyFile();
  RunOutcome outcome = RunAsNobody(Session(dir_, AddKeys(Guest(77))));
  EXPECT_THAT(outcome.err, HasSubstr("wkup: cannot write wkupinfo.dat: Permission denied"));
}

// A read error of the header is reported as such, not as a short file.
TEST(FileFaultTest, APictureThatCannotBeReadGivesTheReadError) {
  DataDir dir;
  dir.Install();
  Damaged(dir, {"brenvale.ovl", Damage::Directory, ""});
  RunOutcome outcome = RunProcess(Session(dir, {}));
  EXPECT_THAT(outcome.err, HasSubstr("wkup: cannot open brenvale.ovl: it is not a regular file"));
}

// --- The voice program -----------------------------------------------------

struct VoiceFault {
  const char* name;
  std::vector<std::string> env;  // for the fake voice program
  bool ownDir;                   // the voice directory is made by the test
  const char* reason;            // after "call for record N failed: "
  bool laterCallsPlaced;
};

const char* const kFirstDue = "555-010";

TEST(VoiceFaultTest, AFailedCallIsReportedAndTheRunGoesOn) {
  const VoiceFault faults[] = {
      {"missing", {}, true, "zfax: No such file or directory", false},
      {"not executable", {}, true, "zfax: Permission denied", false},
      {"fails",
       {"FAKE_ZFAX_EXIT=3", std::string("FAKE_ZFAX_ONLY=") + kFirstDue},
       false,
       "zfax exited with status 3",
       true},
      {"hangs up with a signal",
       {"FAKE_ZFAX_SIGNAL=1", std::string("FAKE_ZFAX_ONLY=") + kFirstDue},
       false,
       "zfax was ended by signal 1 (Hangup)",
       true},
      {"killed",
       {"FAKE_ZFAX_SIGNAL=9", std::string("FAKE_ZFAX_ONLY=") + kFirstDue},
       false,
       "zfax was ended by signal 9 (Killed)",
       true},
  };
  for (const VoiceFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    DataDir dir, voice, logs;
    dir.Install();
    dir.Write("wkupinfo.dat", Orders(6));
    if (fault.ownDir) dir.Config(voice.Path().string());
    if (std::string(fault.name) == "not executable") voice.Write("zfax", "#!/bin/sh\nexit 0\n");
    RunSpec run = CallRun(dir, kCallTail, logs / "calls.log");
    run.env.insert(run.env.end(), fault.env.begin(), fault.env.end());
    RunOutcome outcome = RunProcess(run);
    EXPECT_EQ(outcome.exitCode, 2) << Describe(outcome);
    EXPECT_THAT(outcome.err, HasSubstr(std::string("wkup: call for record 1 failed: ")));
    EXPECT_THAT(outcome.err, HasSubstr(fault.reason));
    const std::size_t failedLines = std::count(outcome.err.begin(), outcome.err.end(), '\n');
    EXPECT_EQ(failedLines, fault.laterCallsPlaced ? 1u : 3u) << outcome.err;
    const std::vector<std::string> expected = fault.laterCallsPlaced ? DueNumbers(6) : std::vector<std::string>{};
    EXPECT_EQ(CalledNumbers(logs / "calls.log"), expected);
    EXPECT_EQ(dir.Read("wkupinfo.dat"), Orders(6));
  }
}

// A voice program that never ends holds the call run, and with it the shared
// lock that a purge waits for: once the bound has ended the program, the
// call run goes on and ends, and the purge gets the lock and runs.
TEST(VoiceFaultTest, APurgeWaitingForAHangingCallRunGetsTheLockWhenTheCallIsEnded) {
  DataDir dir, logs;
  dir.Install();
  const std::string deleted = testing::MakeRecord("deleted", "deleted", "0700");
  const std::string live = Guest(1).Record() + Guest(2).Record() + Guest(3).Record();
  dir.Write("wkupinfo.dat", Guest(1).Record() + Guest(2).Record() + deleted + Guest(3).Record());
  RunSpec callRun = CallRun(dir, {}, logs / "calls.log");
  callRun.argv = {kRecordsTool, "callrun", "WKUP0700 CAL", kFakeVoiceDir, "2000"};
  callRun.env.push_back("FAKE_ZFAX_HANG=" + Guest(2).phone);
  RunOutcome called;
  std::thread calls([&] { called = RunProcess(callRun); });
  // The first call has ended: the run now waits for the second, holding the lock.
  for (int i = 0; i < 3000 && CalledNumbers(logs / "calls.log").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RunSpec purge;
  purge.argv = {kRecordsTool, "purge"};
  purge.cwd = dir.Path().string();
  RunOutcome purged = RunProcess(purge);
  calls.join();
  EXPECT_EQ(called.exitCode, 2) << Describe(called);
  EXPECT_THAT(called.err, HasSubstr("wkup: call for record 2 failed: zfax did not end within 2 s and was ended"));
  EXPECT_EQ(CalledNumbers(logs / "calls.log"), (std::vector<std::string>{Guest(1).phone, Guest(3).phone}));
  EXPECT_EQ(purged.exitCode, 0) << Describe(purged);
  EXPECT_EQ(dir.Read("wkupinfo.dat"), live);
}

}  // namespace
}  // namespace wkup::robust
