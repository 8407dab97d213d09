#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/failure.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "replace-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(ReplaceFileTest, NewFileGetsItsModeAndNoTemporaryStays) {
  ReplaceFileContents(Path("a.dat"), "new", 0640);
  EXPECT_EQ(Read(Path("a.dat")), "new");
  struct stat info {};
  ASSERT_EQ(stat(Path("a.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplaceFileTest, KeepsTheModeOfTheFileItReplaces) {
  Write(Path("a.dat"), "old");
  chmod(Path("a.dat").c_str(), 0664);
  ReplaceFileContents(Path("a.dat"), "new");
  struct stat info {};
  ASSERT_EQ(stat(Path("a.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(Read(Path("a.dat")), "new");
}

TEST_F(ReplaceFileTest, AbandonedReplacementLeavesTheOldFile) {
  Write(Path("a.dat"), "old");
  {
    FileReplacement replacement(Path("a.dat"), "a.tmp");
    replacement.Write("half");
    EXPECT_TRUE(fs::exists(Path("a.tmp")));
  }
  EXPECT_EQ(Read(Path("a.dat")), "old");
  EXPECT_FALSE(fs::exists(Path("a.tmp")));
}

TEST_F(ReplaceFileTest, LeftoverTemporaryIsRemovedNotWrittenThrough) {
  Write(Path("victim"), "private");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("a.tmp").c_str()), 0);
  FileReplacement replacement(Path("a.dat"), "a.tmp");
  replacement.Write("orders");
  replacement.Commit();
  EXPECT_EQ(Read(Path("victim")), "private");
  EXPECT_EQ(Read(Path("a.dat")), "orders");
  EXPECT_FALSE(fs::is_symlink(Path("a.dat")));
}

TEST_F(ReplaceFileTest, TemporarySwappedBeforeCommitIsRefused) {
  Write(Path("a.dat"), "old");
  Write(Path("victim"), "private");
  FileReplacement replacement(Path("a.dat"), "a.tmp");
  replacement.Write("orders");
  ASSERT_EQ(unlink(Path("a.tmp").c_str()), 0);
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("a.tmp").c_str()), 0);
  try {
    replacement.Commit();
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("was changed by another process"), std::string::npos);
  }
  EXPECT_EQ(Read(Path("a.dat")), "old");
  EXPECT_EQ(Read(Path("victim")), "private");
  EXPECT_TRUE(fs::is_symlink(Path("a.tmp")));  // not ours: left alone
}

TEST_F(ReplaceFileTest, TargetThatIsALinkIsRefused) {
  Write(Path("victim"), "private");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("a.dat").c_str()), 0);
  try {
    ReplaceFileContents(Path("a.dat"), "orders");
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "cannot replace a.dat: it is a symbolic link");
  }
  EXPECT_EQ(Read(Path("victim")), "private");
  EXPECT_TRUE(fs::is_symlink(Path("a.dat")));
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(ReplaceFileTest, TemporaryInAnotherDirectory) {
  fs::create_directory(dir_ / "tmp");
  fs::create_directory(dir_ / "out");
  FileReplacement replacement(Path("out/x.call"), Path("tmp/x"), 0644);
  replacement.Write("call");
  EXPECT_FALSE(fs::exists(Path("out/x.call")));
  replacement.Commit();
  EXPECT_EQ(Read(Path("out/x.call")), "call");
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(ReplaceFileTest, MissingDirectoryFails) {
  EXPECT_THROW(ReplaceFileContents(Path("no/such/a.dat"), "x"), Failure);
}

}  // namespace
}  // namespace wkup
