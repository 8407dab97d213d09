// A data directory shared by the operators of one group. Each operator's
// files keep working for the others after a purge, and no operator can make
// another's process write outside the directory through a symbolic link.
// Runs as root, which plays the operators; skipped otherwise.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::robust {
namespace {

using ::testing::HasSubstr;

constexpr gid_t kGroup = 64110;
const Identity kOperatorA{64101, 64101, {kGroup}};
const Identity kOperatorB{64102, 64102, {kGroup}};

const std::vector<std::string> kCallTail = {"WKUP0700", "CALL"};

std::string Orders() {
  return Order{"Ann", "", "", "", "", "555-0001", "0700"}.Record() +
         Order{"deleted", "", "", "", "", "deleted", "0700"}.Record() +
         Order{"Bob", "", "", "", "", "555-0002", "0800"}.Record();
}
std::string LiveOrders() {
  return Order{"Ann", "", "", "", "", "555-0001", "0700"}.Record() +
         Order{"Bob", "", "", "", "", "555-0002", "0800"}.Record();
}

void Own(const std::string& path, const Identity& who, gid_t gid, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), who.uid, gid), 0) << path;
  if (mode != 0) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
}

RunSpec As(RunSpec run, const Identity& who) {
  run.as = who;
  return run;
}

// Every file below dir with its owner, mode and contents (a link: its target).
std::string Snapshot(const fs::path& dir) {
  std::ostringstream text;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    text << entry.path().string() << " " << info.st_uid << ":" << info.st_gid << " " << std::oct << info.st_mode
         << std::dec << " ";
    if (S_ISLNK(info.st_mode)) {
      text << "-> " << fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      text << testing::ReadFileBytes(entry.path());
    }
    text << "\n";
  }
  return text.str();
}

class SharedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "playing several operators needs root";
    if (!NobodyCanRunTheTools()) GTEST_SKIP() << "the build directory is closed to other users";
    data_.Install();
    data_.Write("wkupinfo.dat", Orders());
    OwnAsThePackage();
    // Operator B's own files, outside the data directory.
    Own(home_.Path().string(), kOperatorB, kOperatorB.gid, 0700);
    home_.Write(".bashrc", "export PS1='$ '\n");
    home_.Write("private", "B's secrets\n");
    Own(home_ / ".bashrc", kOperatorB, kOperatorB.gid, 0644);
    Own(home_ / "private", kOperatorB, kOperatorB.gid, 0600);
  }

  // The data directory belongs to root and the group: set-group-ID makes
  // new files take the group, sticky keeps root's config.dat root's.
  void ShareDataDir(mode_t mode) { Own(data_.Path().string(), Identity{0, 0, {}}, kGroup, mode); }

  // The orders and pictures are operator A's, config.dat is root's.
  void OwnAsThePackage() {
    for (const char* name : {"wkupinfo.dat", "wkupmain.ovl", "wkupinp.ovl", "brenvale.ovl", "sorquen2.ovl"})
      Own(data_ / name, kOperatorA, kGroup, 0664);
    Own(data_ / "config.dat", Identity{0, 0, {}}, kGroup, 0644);
  }

  // Operator A plants a symbolic link in the data directory.
  void Plant(const std::string& name, const std::string& target) {
    fs::remove(data_ / name);
    fs::create_symlink(target, data_ / name);
    Own(data_ / name, kOperatorA, kGroup, 0);
  }

  DataDir data_, home_, logs_;
};

// After operator B purges operator A's file, the file still belongs to the
// group (and to A where the purge may keep the owner: always in the sticky
// directory, where B's copy goes into A's file), and A can still change the
// orders.
TEST_F(SharedDirTest, APurgeKeepsTheGroupAndTheOwnerWhereAllowed) {
  const struct {
    const char* who;
    mode_t dirMode;
    Identity purger;
    uid_t owner;
  } cases[] = {
      {"operator B, a shared directory", 02770, kOperatorB, kOperatorB.uid},
      {"root, a shared directory", 02770, Identity{0, 0, {}}, kOperatorA.uid},
      {"operator B, the package's sticky directory", 03770, kOperatorB, kOperatorA.uid},
      {"root, the package's sticky directory", 03770, Identity{0, 0, {}}, kOperatorA.uid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    ShareDataDir(c.dirMode);
    data_.Write("wkupinfo.dat", Orders());
    Own(data_ / "wkupinfo.dat", kOperatorA, kGroup, 0664);
    RunSpec purge;
    purge.argv = {kRecordsTool, "purge"};
    purge.cwd = data_.Path().string();
    RunOutcome purged = RunProcess(As(purge, c.purger));
    ASSERT_EQ(purged.exitCode, 0) << Describe(purged);
    EXPECT_EQ(data_.Read("wkupinfo.dat"), LiveOrders());
    struct stat info {};
    ASSERT_EQ(stat((data_ / "wkupinfo.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    // Operator A's session needs a config.dat nobody else could replace.
    if ((c.dirMode & S_ISVTX) == 0) continue;
    RunOutcome deleted = RunProcess(As(Session(data_, DeleteKeys("Bob")), kOperatorA));
    EXPECT_EQ(deleted.exitCode, 0) << Describe(deleted);
    EXPECT_EQ(RecordsOf(data_.Read("wkupinfo.dat")).at(1).substr(0, 7), "deleted");
  }
}

// Links that operator A planted, each met by operator B's next use of the
// directory: refused with its reason, nothing outside the directory touched.
TEST_F(SharedDirTest, NoFileOfTheDataDirectoryIsOpenedThroughALink) {
  struct LinkCase {
    const char* what;
    const char* name;    // planted in the data directory
    const char* target;  // in B's home
    std::function<RunSpec()> run;
    int exitCode;
    std::vector<std::string> reasons;
    bool linkStays = true;
  };
  const std::string calls = logs_ / "calls.log";
  auto callRun = [&] {
    RunSpec run = CallRun(data_, kCallTail, calls);
    run.env.push_back("HOME=" + home_.Path().string());
    return run;
  };
  auto realVoiceCallRun = [&] {
    data_.Config(fs::path(WKUP_ZFAX_PATH).parent_path().string());
    return callRun();
  };
  const Order hostile{"Guest", "", "", "", "", ";. ./rx #", "0700"};
  const std::vector<LinkCase> cases = {
      // A log line that cannot be written is reported and changes nothing
      // about the call itself.
      {"calls.log to the call-run user's .bashrc",
       "calls.log",
       ".bashrc",
       realVoiceCallRun,
       0,
       {"zfax: cannot open " + (data_ / "calls.log") + ": it is a symbolic link"}},
      {"wkupinfo.dat to a private file, an add",
       "wkupinfo.dat",
       "private",
       [&] { return Session(data_, AddKeys(hostile)); },
       1,
       {"wkup: cannot open wkupinfo.dat: it is a symbolic link"}},
      {"wkupinfo.dat to a private file, a call run",
       "wkupinfo.dat",
       "private",
       callRun,
       1,
       {"wkup: cannot open wkupinfo.dat: it is a symbolic link"}},
      {"wkupinfo.dat to a private file, a purge",
       "wkupinfo.dat",
       "private",
       [&] { return Session(data_, PurgeKeys()); },
       1,
       {"wkup: cannot open wkupinfo.dat: it is a symbolic link"}},
      {"wkupinfo.dat to a private file, a delete",
       "wkupinfo.dat",
       "private",
       [&] { return Session(data_, DeleteKeys("Ann")); },
       1,
       {"wkup: cannot open wkupinfo.dat: it is a symbolic link"}},
      {"the form picture to a private file",
       "wkupinp.ovl",
       "private",
       [&] { return Session(data_, AddKeys(hostile)); },
       1,
       {"wkup: cannot open wkupinp.ovl: it is a symbolic link"}},
      // A's link stays in the sticky directory; B writes a name of its own.
      {"a leftover tempfile.tmp to a private file, a purge",
       "tempfile.tmp",
       "private",
       [&] { return Session(data_, PurgeKeys()); },
       0,
       {},
       true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    ShareDataDir(03770);
    data_.Install();
    data_.Write("wkupinfo.dat", Orders() + hostile.Record());
    OwnAsThePackage();
    fs::remove(calls);
    Plant(c.name, home_ / c.target);
    const std::string before = Snapshot(home_.Path());
    RunOutcome outcome = RunProcess(As(c.run(), kOperatorB));
    EXPECT_EQ(outcome.exitCode, c.exitCode) << Describe(outcome);
    for (const std::string& reason : c.reasons) EXPECT_THAT(outcome.err, HasSubstr(reason));
    EXPECT_EQ(Snapshot(home_.Path()), before);
    EXPECT_EQ(fs::is_symlink(data_ / c.name), c.linkStays);
    fs::remove(data_ / c.name);
  }
}

// Operator B's plants and swaps of what names the program that another
// user's call run or dialer starts: in the package's layout they cannot be
// made; in a layout that lets them be made, the program of the other user
// (operator A here, user wkup with the package) refuses with the reason,
// and no program of B's ever runs as A.
TEST_F(SharedDirTest, NoPlantOrSwapMakesAProgramOfAnotherOperatorRun) {
  const Identity root{0, 0, {}};
  const std::string data = data_.Path().string();
  const std::string voice = data + "/voice";
  const std::string ran = home_ / "ran-as";  // B's program writes its uid here
  const std::string program = home_ / "evil";
  home_.Write("evil", "#!/bin/sh\nid -u >>" + ran + "\n");
  Own(program, kOperatorB, kOperatorB.gid, 0755);
  struct Case {
    const char* what;
    mode_t dataMode, voiceMode;
    bool config;        // root's config.dat in place
    std::string plant;  // B's shell commands in the data directory
    bool plantWorks;    // whether the file system lets B make them
    bool dialer;        // A runs the dialer instead of a call run
    int exitCode;
    std::string reason;  // on A's standard error
  };
  const std::vector<Case> cases = {
      {"the package's layout: voice/zfax renamed aside", 03775, 0755, true,
       "mv voice/zfax voice/zfax.old && cp " + program + " voice/zfax", false, false, 0, ""},
      {"the package's layout: config.dat swapped", 03775, 0755, true,
       "mv config.dat config.old && printf '%s\\r\\n' " + home_.Path().string() + " >config.dat", false, false, 0,
       ""},
      {"a shared directory without the sticky bit: voice/zfax renamed aside", 02775, 02775, true,
       "mv voice/zfax voice/zfax.old && cp " + program + " voice/zfax", true, false, 1,
       "wkup: refused " + data + "/config.dat: " + data + " is writable by group gid 64110 and is not sticky"},
      {"a sticky directory, a voice/ the group writes: voice/zfax renamed aside", 03775, 02775, true,
       "mv voice/zfax voice/zfax.old && cp " + program + " voice/zfax", true, false, 1,
       "wkup: refused " + voice + "/zfax: " + voice + " is writable by group gid 64110 and is not sticky"},
      {"a sticky directory without config.dat: B's naming B's directory", 03775, 0755, false,
       "cp " + program + " " + home_.Path().string() + "/zfax && printf '%s\\r\\n' " + home_.Path().string() +
           " >config.dat",
       true, false, 1,
       "wkup: refused " + data + "/config.dat: " + data +
           "/config.dat belongs to uid 64102, not to root or uid 64101"},
      {"a voice/ the group writes: zfax.conf replaced for on_missed, the dialer", 03775, 02775, true,
       "rm -f voice/zfax.conf && printf 'backend = sip\\nsip_uri = sip:{number}@192.0.2.1\\non_missed = " +
           program + "\\n' >voice/zfax.conf",
       true, true, 1, "zfax: refused " + voice + "/zfax.conf: " + voice + "/zfax.conf belongs to uid 64102"},
  };
  const std::string calls = logs_ / "calls.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_ / "voice");
    fs::remove(data_ / "config.old");
    fs::remove(ran);
    fs::remove(calls);
    fs::remove(home_ / "zfax");
    ShareDataDir(c.dataMode);
    data_.Write("wkupinfo.dat", Orders());
    OwnAsThePackage();
    fs::create_directory(data_ / "voice");
    Own(voice, root, kGroup, c.voiceMode);
    fs::create_symlink(c.dialer ? WKUP_ZFAX_PATH : FAKE_ZFAX_PATH, voice + "/zfax");
    data_.Write("voice/zfax.conf", "backend = log\n");
    Own(voice + "/zfax.conf", root, kGroup, 0640);
    if (c.config) {
      data_.Config(voice);
      Own(data + "/config.dat", root, root.gid, 0644);
    } else {
      fs::remove(data_ / "config.dat");
    }
    RunSpec plant;
    plant.argv = {"/bin/sh", "-c", c.plant};
    plant.cwd = data;
    RunOutcome planted = RunProcess(As(plant, kOperatorB));
    EXPECT_EQ(planted.exitCode == 0, c.plantWorks) << Describe(planted);

    RunSpec run = CallRun(data_, kCallTail, calls);
    if (c.dialer) {
      run.argv = {WKUP_ZFAX_PATH, "dialer", data};
      run.timeout = std::chrono::seconds(20);
    }
    RunOutcome outcome = RunProcess(As(run, kOperatorA));
    EXPECT_EQ(outcome.exitCode, c.exitCode) << Describe(outcome);
    if (!c.reason.empty()) {
      EXPECT_THAT(outcome.err, HasSubstr(c.reason));
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(CalledNumbers(calls), (std::vector<std::string>{"555-0001"}));
    }
    EXPECT_FALSE(fs::exists(ran)) << "B's program ran as uid " << testing::ReadFileBytes(ran);
  }
}

// Operator A keeps replacing tempfile.tmp with a link to B's private file
// while B purges 200 times: B's file never changes, the record file stays a
// plain file holding the orders, and each purge that fails says why.
TEST_F(SharedDirTest, ALinkSwappedInDuringPurgesIsNeverWrittenThrough) {
  ShareDataDir(02770);
  const std::string before = Snapshot(home_.Path());
  const std::string target = home_ / "private";
  const std::string data = data_.Path().string();
  pid_t hostile = fork();
  ASSERT_GE(hostile, 0);
  if (hostile == 0) {
    gid_t groups[] = {kGroup};
    if (setgroups(1, groups) != 0 || setgid(kOperatorA.gid) != 0 || setuid(kOperatorA.uid) != 0 ||
        chdir(data.c_str()) != 0)
      _exit(126);
    for (;;) {
      unlink("swap.lnk");
      if (symlink(target.c_str(), "swap.lnk") == 0) rename("swap.lnk", "tempfile.tmp");
    }
  }
  RunSpec purges;
  purges.argv = {kRecordsTool, "purge", "200"};
  purges.cwd = data;
  purges.timeout = std::chrono::minutes(5);
  RunOutcome outcome = RunProcess(As(purges, kOperatorB));
  kill(hostile, SIGKILL);
  waitpid(hostile, nullptr, 0);

  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(Snapshot(home_.Path()), before);
  ASSERT_FALSE(fs::is_symlink(data_ / "wkupinfo.dat"));
  const std::string after = data_.Read("wkupinfo.dat");
  EXPECT_TRUE(after == LiveOrders() || after == Orders()) << after.size() << " bytes";
  std::istringstream lines(outcome.err);
  int refused = 0;
  for (std::string line; std::getline(lines, line); ++refused) {
    EXPECT_THAT(line, ::testing::AnyOf(::testing::StartsWith("wkup: cannot replace wkupinfo.dat: tempfile.tmp was "
                                                             "changed by another process"),
                                       ::testing::StartsWith("wkup: cannot create tempfile.tmp: ")));
  }
  std::printf("%d of 200 purges refused while the link was swapped in\n", refused);
  EXPECT_EQ(outcome.exitCode, refused > 0 ? 1 : 0) << Describe(outcome);
}

}  // namespace
}  // namespace wkup::robust
