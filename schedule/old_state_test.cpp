#include "schedule/old_state.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/service_dir.h"
#include "base/small_file.h"
#include "records/tick_run.h"
#include "schedule/tick.h"

namespace wkup::schedule {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 2026-12-21 07:00 UTC.
constexpr Minute k0700 = 1797836400 / 60;
constexpr uid_t kOther = 65534;

std::string StateText(Minute minute) { return std::to_string(minute * 60) + " 2026-12-21 07:00\n"; }

class OldStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(data.path().c_str(), 01777), 0);  // a shared data directory, sticky
    MakeServiceDir(data.path());
  }
  fs::path Old(const char* name) const { return data.path() / name; }
  void PlantOld(const char* name, const std::string& bytes, mode_t mode = 0644) const {
    WriteSmallFile(Old(name), bytes, mode);
  }
  std::optional<Minute> Adopted() const { return ReadState(TickStatePath(data.path())); }

  TempDir data{"wkup-old-state"};
};

TEST_F(OldStateTest, TheServiceUsersOldStateIsTakenOverOnceAndItsOldFilesGo) {
  PlantOld(kStateFileName, StateText(k0700));
  PlantOld(kTickRunFileName, "ended 1\nstatus 0\nreason \n", 0664);
  PlantOld(kLockFileName, "", 0664);
  Adoption adoption = AdoptOldState(data.path());
  EXPECT_THAT(adoption.warnings, IsEmpty());
  ASSERT_EQ(adoption.notes.size(), 1u);
  EXPECT_THAT(adoption.notes[0], HasSubstr("took the last minute called, "));
  EXPECT_THAT(adoption.notes[0], HasSubstr(ServiceDir(data.path()).string() + "/ now"));
  EXPECT_EQ(Adopted(), k0700);
  for (const char* name : {kStateFileName, kTickRunFileName, kLockFileName})
    EXPECT_FALSE(fs::exists(Old(name))) << name;

  // Once there, the service's own state is the only one read.
  PlantOld(kStateFileName, StateText(k0700 + 600));
  adoption = AdoptOldState(data.path());
  EXPECT_THAT(adoption.notes, IsEmpty());
  EXPECT_THAT(adoption.warnings, IsEmpty());
  EXPECT_EQ(Adopted(), k0700);
  EXPECT_TRUE(fs::exists(Old(kStateFileName))) << "not looked at";
}

// What an operator could have made or changed is named and never read.
TEST_F(OldStateTest, AnOldStateNobodyButTheServiceCouldHaveWrittenIsTheOnlyOneTaken) {
  const std::string old = Old(kStateFileName).string();
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string warning;
    bool stays;  // left for root: not this user's
    bool needsRoot = false;
  } cases[] = {
      {"writable by the group", [&] { PlantOld(kStateFileName, StateText(k0700 + 1380), 0664); },
       "ignored " + old + ": " + old + " is writable by group ", false},
      {"a link", [&] { fs::create_symlink(data.path() / "elsewhere", old); },
       "ignored " + old + ": " + old + " is a symbolic link", false},
      {"damaged", [&] { PlantOld(kStateFileName, "garbage\n"); }, old + " is damaged; calling from this minute on",
       false},
      {"an operator's, a day ahead",
       [&] {
         PlantOld(kStateFileName, StateText(k0700 + 1380));
         ASSERT_EQ(lchown(old.c_str(), kOther, kOther), 0);
       },
       "ignored " + old + ": " + old + " belongs to ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    fs::remove(TickStatePath(data.path()));
    fs::remove(old);
    c.plant();
    Adoption adoption = AdoptOldState(data.path());
    EXPECT_THAT(adoption.notes, IsEmpty());
    ASSERT_EQ(adoption.warnings.size(), 1u);
    EXPECT_THAT(adoption.warnings[0], HasSubstr(c.warning));
    EXPECT_THAT(adoption.warnings[0], HasSubstr("calling from this minute on"));
    EXPECT_EQ(Adopted(), std::nullopt);
    EXPECT_EQ(fs::symlink_status(old).type() != fs::file_type::not_found, c.stays);
  }
}

// An older tick still calling under the old lock is waited for, within a
// bound; a lock of anyone else's is not waited for at all.
TEST_F(OldStateTest, TheOldLockIsWaitedForOnlyWhenItIsTheServicesOwn) {
  const auto timed = [&](std::chrono::milliseconds patience) {
    fs::remove(TickStatePath(data.path()));
    PlantOld(kStateFileName, StateText(k0700));
    const auto start = std::chrono::steady_clock::now();
    Adoption adoption = AdoptOldState(data.path(), patience);
    return std::make_pair(adoption, std::chrono::steady_clock::now() - start);
  };
  PlantOld(kLockFileName, "", 0664);
  int holder = open(Old(kLockFileName).c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  auto [held, waited] = timed(std::chrono::seconds(1));
  EXPECT_GE(waited, std::chrono::seconds(1));
  ASSERT_EQ(held.warnings.size(), 1u);
  EXPECT_THAT(held.warnings[0], HasSubstr(Old(kLockFileName).string() + " is still held after 1 s"));
  EXPECT_EQ(Adopted(), k0700) << "taken over all the same";

  // Freed while the tick waits: taken over at once, without a word.
  PlantOld(kLockFileName, "", 0664);
  int again = open(Old(kLockFileName).c_str(), O_RDONLY);
  ASSERT_EQ(flock(again, LOCK_EX), 0);
  std::thread release([again] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(again);
  });
  auto [freed, freedAfter] = timed(std::chrono::seconds(30));
  release.join();
  EXPECT_THAT(freed.warnings, IsEmpty());
  EXPECT_LT(freedAfter, std::chrono::seconds(10));

  if (geteuid() == 0) {
    PlantOld(kLockFileName, "", 0664);
    ASSERT_EQ(lchown(Old(kLockFileName).c_str(), kOther, kOther), 0);
    int operatorHolds = open(Old(kLockFileName).c_str(), O_RDONLY);
    ASSERT_EQ(flock(operatorHolds, LOCK_EX), 0);
    auto [planted, plantedAfter] = timed(std::chrono::seconds(30));
    EXPECT_THAT(planted.warnings, IsEmpty());
    EXPECT_LT(plantedAfter, std::chrono::seconds(5)) << "an operator's lock held nothing up";
    EXPECT_TRUE(fs::exists(Old(kLockFileName))) << "left for root";
    close(operatorHolds);
  }
  close(holder);
}

}  // namespace
}  // namespace wkup::schedule
