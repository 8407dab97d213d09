#include "base/service_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/failure.h"
#include "base/small_file.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Another user, for the cases that give a file to someone else (as root).
constexpr uid_t kOther = 65534;

// Something put where the service's own folder or file should be, and
// the start of the reason it is refused for.
struct Plant {
  const char* what;
  std::function<void()> plant;
  std::string reason;
  bool needsRoot;
};

class ServiceDirTest : public ::testing::Test {
 protected:
  TempDir data{"wkup-service-dir"};
  fs::path Service() const { return ServiceDir(data.path()); }
  fs::path At(const std::string& name) const { return Service() / name; }
  static std::string Reason(const std::function<void()>& action) {
    try {
      action();
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }
  static mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  static uid_t OwnerOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_uid;
  }
};

TEST_F(ServiceDirTest, TheFolderAndItsFilesGetTheirModesWhateverTheUmask) {
  const mode_t was = umask(0);
  EXPECT_EQ(MakeServiceDir(data.path()), Service());
  EXPECT_EQ(MakeServiceDir(data.path(), "escalations"), At("escalations"));
  WriteServiceFile(At("tick.state"), "60 x\n");
  int lock = OpenServiceLock(At("tick.lock"));
  close(lock);
  umask(was);
  EXPECT_EQ(ModeOf(Service()), kServiceDirMode);
  EXPECT_EQ(ModeOf(At("escalations")), kServiceDirMode);
  EXPECT_EQ(ModeOf(At("tick.state")), kServiceFileMode);
  EXPECT_EQ(ModeOf(At("tick.lock")), kServiceLockMode);
  EXPECT_EQ(ReadServiceFile(At("tick.state")), "60 x\n");
  EXPECT_EQ(ReadServiceFile(At("tick.last")), std::nullopt) << "not there: nothing";
  EXPECT_EQ(ServiceUser(data.path()), geteuid());
}

TEST_F(ServiceDirTest, ASetGroupIdDataDirectoryGivesTheFolderItsGroup) {
  ASSERT_EQ(chmod(data.path().c_str(), 02770), 0);
  MakeServiceDir(data.path());
  EXPECT_EQ(ModeOf(Service()), 02000 | kServiceDirMode) << "the files take the data directory's group";
}

// What the writer finds in place of its folder.
TEST_F(ServiceDirTest, TheWriterRefusesAFolderThatIsNotItsOwn) {
  const std::string service = Service().string();
  const Plant cases[] = {
      {"writable by its group",
       [&] {
         fs::create_directory(Service());
         chmod(service.c_str(), 02770);
       },
       service + " is writable by group ", false},
      {"writable by everyone",
       [&] {
         fs::create_directory(Service());
         chmod(service.c_str(), 0777);
       },
       service + " is writable by everyone", false},
      {"a link to a folder of the writer's",
       [&] {
         fs::create_directory(data.path() / "elsewhere");
         fs::create_symlink(data.path() / "elsewhere", Service());
       },
       service + " is a symbolic link", false},
      {"a file", [&] { WriteSmallFile(Service(), "x"); }, service + " is not a directory", false},
      {"another user's",
       [&] {
         fs::create_directory(Service());
         chown(service.c_str(), kOther, kOther);
         chmod(service.c_str(), 0750);
       },
       service + " belongs to ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    fs::remove_all(Service());
    c.plant();
    const std::string reason = Reason([&] { MakeServiceDir(data.path()); });
    EXPECT_THAT(reason, StartsWith("refused " + service + ": " + c.reason));
    EXPECT_EQ(Reason([&] { WriteServiceFile(At("tick.state"), "x"); }), reason);
    EXPECT_EQ(Reason([&] { close(OpenServiceLock(At("tick.lock"))); }), reason);
    EXPECT_FALSE(fs::exists(data.path() / "elsewhere" / "tick.state")) << "nothing written through the link";
  }
}

// A file under the name that the writer did not make as it makes its own
// is replaced, never written into or through.
TEST_F(ServiceDirTest, AWholeFileIsWrittenBesideWhatWasThere) {
  MakeServiceDir(data.path());
  WriteSmallFile(data.path() / "target", "keep me");
  const struct {
    const char* what;
    std::function<void()> plant;
    bool needsRoot;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(data.path() / "target", At("tick.last")); }, false},
      {"a file others may write", [&] { WriteSmallFile(At("tick.last"), "old", 0666); }, false},
      {"a FIFO", [&] { mkfifo(At("tick.last").c_str(), 0600); }, false},
      {"another user's",
       [&] {
         WriteSmallFile(At("tick.last"), "old", 0640);
         chown(At("tick.last").c_str(), kOther, kOther);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    fs::remove(At("tick.last"));
    c.plant();
    WriteServiceFile(At("tick.last"), "new\n");
    EXPECT_EQ(ReadServiceFile(At("tick.last")), "new\n");
    EXPECT_EQ(ModeOf(At("tick.last")), kServiceFileMode);
    EXPECT_EQ(OwnerOf(At("tick.last")), geteuid());
    EXPECT_EQ(ReadSmallFile(data.path() / "target"), "keep me");
  }
}

TEST_F(ServiceDirTest, ALockOthersCouldOpenOrHoldIsRefused) {
  MakeServiceDir(data.path());
  const std::string lock = At("tick.lock").string();
  const Plant cases[] = {
      {"readable by the group", [&] { WriteSmallFile(lock, "", 0640); },
       lock + " may be opened by others than its owner (mode 0640; a lock of the service is 0600)", false},
      {"writable by everyone", [&] { WriteSmallFile(lock, "", 0666); }, lock + " is writable by everyone", false},
      {"a link", [&] { fs::create_symlink("/dev/null", lock); }, "cannot open " + lock + ": it is a symbolic link",
       false},
      {"a FIFO", [&] { mkfifo(lock.c_str(), 0600); }, "cannot open " + lock + ": it is not a regular file", false},
      {"another user's",
       [&] {
         WriteSmallFile(lock, "", 0600);
         chown(lock.c_str(), kOther, kOther);
       },
       lock + " belongs to ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    fs::remove(lock);
    c.plant();
    EXPECT_THAT(Reason([&] { close(OpenServiceLock(lock)); }), HasSubstr(c.reason));
  }
}

// The reader's rule: the file is the service folder's owner's and only
// that user could have written it.
TEST_F(ServiceDirTest, TheReaderTakesOnlyWhatTheFoldersOwnerWrote) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const fs::path state = At("tick.state");
  const fs::path deep = At("escalations/e1");
  const struct {
    const char* what;
    std::function<void()> plant;
    fs::path file;
    std::string reason;  // empty: taken
  } cases[] = {
      {"the service's own file", [] {}, state, ""},
      {"a file of the service's in its folder below", [] {}, deep, ""},
      {"another user's file", [&] { chown(state.c_str(), kOther, kOther); }, state,
       state.string() + " belongs to " + "nobody"},
      {"a file the group may write", [&] { chmod(state.c_str(), 0660); }, state,
       state.string() + " is writable by group "},
      {"a link",
       [&] {
         fs::remove(state);
         fs::create_symlink(deep, state);
       },
       state, state.string() + " is a symbolic link"},
      {"the folder writable by the group", [&] { chmod(Service().c_str(), 0770); }, state,
       Service().string() + " is writable by group "},
      {"a folder below of another user's", [&] { chown(At("escalations").c_str(), kOther, kOther); }, deep,
       At("escalations").string() + " belongs to "},
      {"a file of the folder's owner, the folder another user's",
       [&] { chown(Service().c_str(), kOther, kOther); }, state, state.string() + " belongs to root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Service());
    MakeServiceDir(data.path(), "escalations");
    WriteServiceFile(state, "60 x\n");
    WriteServiceFile(deep, "e\n");
    c.plant();
    std::optional<std::string> problem = ServiceFileProblem(c.file);
    if (c.reason.empty()) {
      EXPECT_EQ(problem, std::nullopt);
      EXPECT_NO_THROW(CheckServiceFile(c.file));
      EXPECT_TRUE(ReadServiceFile(c.file).has_value());
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, StartsWith(c.reason));
    EXPECT_EQ(Reason([&] { CheckServiceFile(c.file); }), "refused " + c.file.string() + ": " + *problem);
    EXPECT_THAT(Reason([&] { ReadServiceFile(c.file); }), StartsWith("refused " + c.file.string() + ": "));
  }
}

// The user who is not the folder's owner reads its files and may not
// write there.
TEST_F(ServiceDirTest, AnotherUserReadsButNeverWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  ASSERT_EQ(chmod(data.path().c_str(), 0755), 0);
  MakeServiceDir(data.path());
  ASSERT_EQ(chmod(Service().c_str(), 0755), 0);
  WriteServiceFile(At("tick.last"), "ended 60\n", 0644);
  ASSERT_EQ(seteuid(kOther), 0);
  std::string read = ReadServiceFile(At("tick.last")).value_or("");
  std::string made = Reason([&] { MakeServiceDir(data.path()); });
  std::string written = Reason([&] { WriteServiceFile(At("tick.last"), "ended 0\n"); });
  ASSERT_EQ(seteuid(0), 0);
  EXPECT_EQ(read, "ended 60\n");
  EXPECT_THAT(made, StartsWith("refused " + Service().string() + ": " + Service().string() +
                               " belongs to root (uid 0), not to "));
  EXPECT_THAT(made, HasSubstr(", the user writing it"));
  EXPECT_EQ(written, made);
  EXPECT_EQ(ReadServiceFile(At("tick.last")), "ended 60\n");
}

TEST_F(ServiceDirTest, NoServiceFolderNoServiceUser) {
  EXPECT_EQ(ServiceUser(data.path()), std::nullopt);
  WriteSmallFile(Service(), "a file");
  EXPECT_EQ(ServiceUser(data.path()), std::nullopt);
}

}  // namespace
}  // namespace wkup
