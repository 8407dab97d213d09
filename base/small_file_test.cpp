#include "base/small_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/failure.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;

class SmallFileTest : public ::testing::Test {
 protected:
  TempDir dir{"wkup-small-file"};
  fs::path At(const std::string& name) const { return dir.path() / name; }
  std::string Reason(const std::function<void()>& action) {
    try {
      action();
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }
};

TEST_F(SmallFileTest, ALinkAFifoAndADeviceAreRefusedWithoutBlocking) {
  WriteSmallFile(At("real"), "bytes");
  fs::create_symlink(At("real"), At("link"));
  fs::create_symlink("/dev/zero", At("zero"));
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"link", "it is a symbolic link"},
      {"zero", "it is a symbolic link"},
      {"fifo", "it is not a regular file"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Reason([&] { ReadSmallFile(At(name)); }), "cannot open " + At(name).string() + ": " + reason);
    EXPECT_EQ(Reason([&] { WriteSmallFile(At(name), "x"); }), "cannot open " + At(name).string() + ": " + reason);
    EXPECT_EQ(Reason([&] { AppendToSmallFile(At(name), "x"); }),
              "cannot open " + At(name).string() + ": " + reason);
  }
  EXPECT_EQ(Reason([] { ReadSmallFile("/dev/zero"); }), "cannot open /dev/zero: it is not a regular file");
  EXPECT_EQ(ReadSmallFile(At("real")), "bytes") << "nothing was written through the link";
}

TEST_F(SmallFileTest, AFileIsTruncatedOnlyWhenItIsRegular) {
  WriteSmallFile(At("target"), "keep me");
  fs::create_symlink(At("target"), At("lock"));
  EXPECT_EQ(TryOpenSmallFile(At("lock"), {O_RDWR | O_CREAT | O_TRUNC, 0660}), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadSmallFile(At("target")), "keep me");
  int fd = OpenSmallFile(At("target"), {O_RDWR | O_TRUNC, 0});
  close(fd);
  EXPECT_EQ(ReadSmallFile(At("target")), "");
}

TEST_F(SmallFileTest, AReadStopsAtItsBound) {
  WriteSmallFile(At("big"), std::string(101, 'x'));
  EXPECT_EQ(ReadSmallFile(At("big"), 101).size(), 101u);
  EXPECT_EQ(Reason([&] { ReadSmallFile(At("big"), 100); }),
            "cannot read " + At("big").string() + ": it holds more than 100 bytes");
}

TEST_F(SmallFileTest, AMissingFileReadIsFileNotFound) {
  try {
    ReadSmallFile(At("none"));
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
  }
}

TEST_F(SmallFileTest, FilesAndDirectoriesGetTheirModesWhateverTheUmask) {
  mode_t saved = umask(077);
  close(OpenSmallFile(At("lock"), {O_RDWR | O_CREAT, 0660}));
  MakeDirectory(At("spool"), 0770);
  MakeDirectory(At("spool"), 0700);  // an existing one is left as it is
  umask(saved);
  struct stat info {};
  ASSERT_EQ(stat(At("lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  ASSERT_EQ(stat(At("spool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0770u);
  fs::create_symlink(At("spool"), At("linked"));
  EXPECT_EQ(Reason([&] { MakeDirectory(At("linked"), 0770); }),
            "cannot use " + At("linked").string() + ": it is a symbolic link");
}

TEST_F(SmallFileTest, AnAppendThatFailsIsCutBackToTheOldLength) {
  WriteSmallFile(At("log"), std::string(90, 'a'));
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  std::string reason = Reason([&] { AppendToSmallFile(At("log"), std::string(20, 'b')); });
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(reason, "cannot write " + At("log").string() + ": File too large");
  EXPECT_EQ(ReadSmallFile(At("log")), std::string(90, 'a'));
}

TEST_F(SmallFileTest, ANamedFileMayBeALinkOrAPipe) {
  WriteSmallFile(At("real"), "rows");
  fs::create_symlink(At("real"), At("link"));
  EXPECT_EQ(ReadNamedFile(At("link"), 100), "rows");
  EXPECT_EQ(ReadNamedFile("/dev/null", 100), "");
}

}  // namespace
}  // namespace wkup
