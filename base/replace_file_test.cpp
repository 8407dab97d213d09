#include "base/replace_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// Second names that a killed process left while it committed, of any file
// of the directory, go at the first replacement there; a running
// process's stay.
TEST_F(ReplaceFileTest, SecondNamesOfKilledProcessesAreRemoved) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
  for (const std::string& name : {".a.dat.commit" + dead, ".b.dat.commit" + dead, ".a.dat.commit" + alive,
                                  "a.dat.commit" + dead, std::string(".notes.commit")})
    Write(Path(name), "left");
  ReplaceFileContents(Path("a.dat"), "new");
  EXPECT_FALSE(fs::exists(Path(".a.dat.commit" + dead)));
  EXPECT_FALSE(fs::exists(Path(".b.dat.commit" + dead)));
  EXPECT_TRUE(fs::exists(Path(".a.dat.commit" + alive)));
  EXPECT_TRUE(fs::exists(Path("a.dat.commit" + dead))) << "not a name this module makes";
  EXPECT_TRUE(fs::exists(Path(".notes.commit")));
  EXPECT_EQ(Read(Path("a.dat")), "new");
}

// With a spare: the file replaced is kept and written by the next
// replacement instead of a new file; a spare that is not a plain file of
// this user with one name is never written through.
TEST_F(ReplaceFileTest, AReplacedFileIsKeptAsTheSpareAndWrittenNext) {
  auto replace = [this](const std::string& bytes) {
    FileReplacement file(Path("a.dat"), Path("a.tmp"), 0640, Path(".spare"));
    file.Write(bytes);
    file.Commit();
  };
  auto inode = [](const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  Write(Path("a.dat"), "first");
  const ino_t first = inode(Path("a.dat"));
  replace("second");
  EXPECT_EQ(Read(Path("a.dat")), "second");
  EXPECT_EQ(inode(Path(".spare")), first) << "the replaced file is the spare";
  replace("third, longer than the spare was");
  EXPECT_EQ(Read(Path("a.dat")), "third, longer than the spare was");
  EXPECT_EQ(inode(Path("a.dat")), first) << "the spare was written";
  EXPECT_EQ(Entries(), 2u) << "a.dat and the spare";

  struct Plant {
    std::string what;
    std::function<void()> plant;
  };
  const std::vector<Plant> plants = {
      {"a link", [this] { ASSERT_EQ(symlink(Path("victim").c_str(), Path(".spare").c_str()), 0); }},
      {"a second name", [this] { ASSERT_EQ(link(Path("victim").c_str(), Path(".spare").c_str()), 0); }},
      {"another user's file",
       [this] {
         Write(Path(".spare"), "private");
         if (geteuid() == 0) {
           ASSERT_EQ(chown(Path(".spare").c_str(), 64103, 64103), 0);
         }
       }},
  };
  for (const Plant& c : plants) {
    SCOPED_TRACE(c.what);
    fs::remove(Path(".spare"));
    Write(Path("victim"), "private");
    if (c.what == "another user's file" && geteuid() != 0) continue;
    c.plant();
    replace("fourth");
    EXPECT_EQ(Read(Path("a.dat")), "fourth");
    EXPECT_EQ(Read(Path("victim")), "private");
    if (c.what == "another user's file") {
      EXPECT_FALSE(fs::exists(Path(".spare")) && Read(Path(".spare")) == "private") << "replaced, not written through";
    }
  }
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

// A sticky directory of group kGroup where a.dat is operator A's: operator
// B's replacement cannot rename over it and copies in place through the
// commit file a.dat.redo.
class StickyReplaceTest : public ReplaceFileTest {
 protected:
  static constexpr uid_t kA = 64101, kB = 64102, kOther = 64103;
  static constexpr gid_t kGroup = 64110, kOtherGroup = 64111;
  void SetUp() override {
    ReplaceFileTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "playing two operators needs root";
    ASSERT_EQ(chown(dir_.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 03775), 0);
    Own(Path("a.dat"), "old orders", kA, kGroup, 0660);
  }
  static void Own(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid, mode_t mode) {
    Write(path, bytes);
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // Runs body as uid (group kGroup) in a child: "" or the Failure's text.
  static std::string As(uid_t uid, const std::function<void()>& body) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      gid_t groups[] = {kGroup};
      std::string result;
      if (setgroups(1, groups) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
        result = "cannot become the operator";
      } else {
        try {
          body();
        } catch (const Failure& failure) {
          result = failure.what();
        }
      }
      if (write(pipeFds[1], result.data(), result.size()) < 0) _exit(2);
      _exit(0);
    }
    close(pipeFds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      result.append(buffer, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return result;
  }
  std::string Commit() const { return Path("a.dat.redo"); }
};

TEST_F(StickyReplaceTest, AnotherOperatorCopiesInPlaceAndLeavesNoCommitFile) {
  EXPECT_EQ(As(kB, [this] { ReplaceFileContents(Path("a.dat"), "new orders, longer"); }), "");
  EXPECT_EQ(Read(Path("a.dat")), "new orders, longer");
  struct stat info {};
  ASSERT_EQ(stat(Path("a.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kA);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(Entries(), 1u);
}

// A commit file another operator left: an empty one is reused (it cannot
// be removed in the sticky directory), a whole one is finished first.
TEST_F(StickyReplaceTest, ALeftoverCommitFileOfTheGroupIsReusedOrFinished) {
  Own(Commit(), "", kA, kGroup, 0660);
  EXPECT_EQ(As(kB, [this] { ReplaceFileContents(Path("a.dat"), "first"); }), "");
  EXPECT_EQ(Read(Path("a.dat")), "first");
  ASSERT_TRUE(fs::exists(Commit()));
  EXPECT_EQ(fs::file_size(Commit()), 0u);

  // One cut before it was flushed (no whole trailer): a.dat was never
  // touched from it, and stays; the reader marks it done.
  Own(Path("a.dat"), "old orders", kA, kGroup, 0660);
  Own(Commit(), "new ord", kB, kGroup, 0660);
  EXPECT_EQ(As(kA, [this] { EXPECT_FALSE(FinishReplacement(Path("a.dat"))); }), "");
  EXPECT_EQ(Read(Path("a.dat")), "old orders");
  EXPECT_EQ(fs::file_size(Commit()), 0u);
  EXPECT_EQ(As(kB, [this] { ReplaceFileContents(Path("a.dat"), "new orders"); }), "");
  EXPECT_EQ(Read(Path("a.dat")), "new orders");
  EXPECT_FALSE(fs::exists(Commit())) << "B's own commit file is removed";
}

// Where the rename is known to be refused, B's contents go straight into
// the commit file: no temporary file is made, an abandoned replacement
// leaves neither a commit file nor a changed a.dat, and a commit file of
// the older format that a kill left is still finished.
TEST_F(StickyReplaceTest, AnotherOperatorWritesTheCommitFileAndNoTemporaryFile) {
  EXPECT_EQ(As(kB,
               [this] {
                 FileReplacement replacement(Path("a.dat"));
                 replacement.Write("new orders");
                 EXPECT_TRUE(fs::exists(Commit()));
                 EXPECT_EQ(Entries(), 2u) << "a.dat and its commit file, nothing else";
                 EXPECT_FALSE(ReplacementUnfinished(Path("a.dat")) && FinishReplacement(Path("a.dat")))
                     << "torn until Commit seals it";
                 replacement.Abandon();
               }),
            "");
  EXPECT_EQ(Read(Path("a.dat")), "old orders");
  EXPECT_EQ(Entries(), 1u);

  std::string older = "older orders";
  std::string trailer = "wkupredo";
  for (int i = 0; i < 8; ++i) trailer.push_back(static_cast<char>((older.size() >> (8 * i)) & 0xff));
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : older + trailer) hash = (hash ^ c) * 1099511628211ULL;
  for (int i = 0; i < 8; ++i) trailer.push_back(static_cast<char>((hash >> (8 * i)) & 0xff));
  Own(Commit(), older + trailer, kB, kGroup, 0660);
  EXPECT_EQ(As(kB, [this] { ReplaceFileContents(Path("a.dat"), "newest orders"); }), "");
  EXPECT_EQ(Read(Path("a.dat")), "newest orders");
  Own(Commit(), older + trailer, kB, kGroup, 0660);
  EXPECT_EQ(As(kA, [this] { EXPECT_TRUE(FinishReplacement(Path("a.dat"))); }), "");
  EXPECT_EQ(Read(Path("a.dat")), "older orders");
}

// A a.dat removed between B's Begin and Commit is made anew by the rename,
// as B's, from what B wrote.
TEST_F(StickyReplaceTest, ATargetGoneBeforeTheCommitIsMadeByTheRename) {
  int begun[2], removed[2];
  ASSERT_EQ(pipe(begun), 0);
  ASSERT_EQ(pipe(removed), 0);
  pid_t child = fork();
  if (child == 0) {
    gid_t groups[] = {kGroup};
    char byte = 0;
    if (setgroups(1, groups) != 0 || setgid(kB) != 0 || setuid(kB) != 0) _exit(2);
    try {
      FileReplacement replacement(Path("a.dat"), "", 0640);
      replacement.Write("made anew");
      if (write(begun[1], "b", 1) != 1 || read(removed[0], &byte, 1) != 1) _exit(3);
      replacement.Commit();
    } catch (const Failure&) {
      _exit(4);
    }
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(begun[0], &byte, 1), 1);
  ASSERT_EQ(unlink(Path("a.dat").c_str()), 0);
  ASSERT_EQ(write(removed[1], "r", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {begun[0], begun[1], removed[0], removed[1]}) close(fd);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(Path("a.dat")), "made anew");
  struct stat info {};
  ASSERT_EQ(stat(Path("a.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kB);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), 1u) << "no commit file and no temporary file stay";
}

struct PlantCase {
  std::string what;
  std::function<void(const std::string& commit, const std::string& victim)> plant;
  std::string reason;  // "" for a leftover the replacement finishes or reuses
};

TEST_F(StickyReplaceTest, APlantedCommitFileIsRefusedWithItsReasonAndNeverFollowed) {
  const std::vector<PlantCase> cases = {
      {"a link to another file",
       [](const std::string& commit, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), commit.c_str()), 0);
       },
       "it is a symbolic link"},
      {"a FIFO",
       [](const std::string& commit, const std::string&) {
         ASSERT_EQ(mkfifo(commit.c_str(), 0660), 0);
         ASSERT_EQ(chown(commit.c_str(), kA, kGroup), 0);
       },
       "it is not a plain file"},
      {"a second name of another file",
       [](const std::string& commit, const std::string& victim) {
         ASSERT_EQ(link(victim.c_str(), commit.c_str()), 0);
       },
       "it has more than one name"},
      {"writable by every user",
       [](const std::string& commit, const std::string&) { Own(commit, "", kA, kGroup, 0666); },
       "it is writable by every user"},
      {"another user's of another group",
       [](const std::string& commit, const std::string&) { Own(commit, "", kOther, kOtherGroup, 0660); },
       "it belongs to uid 64103 and group 64111, not to the group of the file it would replace"},
  };
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string victim = Path("victim");
    Own(victim, "private", kOther, kOtherGroup, 0666);
    Own(Path("a.dat"), "old orders", kA, kGroup, 0660);
    c.plant(Commit(), victim);
    // A reader ignores it: no copy ever started from it.
    EXPECT_EQ(As(kA, [this] { EXPECT_FALSE(FinishReplacement(Path("a.dat"))); }), "");
    EXPECT_EQ(As(kB, [this] { ReplaceFileContents(Path("a.dat"), "new orders"); }),
              "cannot replace a.dat in place: its commit file a.dat.redo: " + c.reason);
    EXPECT_EQ(Read(Path("a.dat")), "old orders");
    EXPECT_EQ(Read(victim), "private");
    struct stat info {};
    EXPECT_EQ(lstat(Commit().c_str(), &info), 0) << "the plant stays for its owner to remove";
    unlink(Commit().c_str());
    unlink(victim.c_str());
  }
}

}  // namespace
}  // namespace wkup
