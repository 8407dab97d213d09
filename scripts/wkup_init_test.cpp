// The installed layout and wkup-init: a real `cmake --install` of the build
// tree into a temporary prefix, then wkup-init run as a user would.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

const char* const kPictures[] = {"wkupmain.ovl", "wkupinp.ovl", "brenvale.ovl", "sorquen2.ovl"};

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program without a shell, in the current directory, with extra
// environment entries, standard input from /dev/null.
Outcome RunProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment = {}) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

fs::path BuildDir() {
  const char* build = std::getenv("WKUP_BUILD_DIR");
  return build ? fs::path(build) : fs::current_path();
}

Outcome Install(const fs::path& prefix, const std::vector<std::string>& environment = {}) {
  return RunProgram({WKUP_CMAKE_COMMAND, "--install", BuildDir().string(), "--prefix", prefix.string()},
                    environment);
}

class WkupInitTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    prefix = dir / "prefix";
    Outcome installed = Install(prefix);
    ASSERT_EQ(installed.status, 0) << installed.output;
  }

  Outcome Init(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (prefix / "bin/wkup-init").string());
    return RunProgram(arguments);
  }

  fs::path Share() const { return prefix / "share/wkup"; }

  fs::path prefix;
};

TEST_F(WkupInitTest, InstallPutsEveryPieceInItsPlace) {
  for (const char* path : {"bin/wkup", "bin/wkup-init", "libexec/wkup/zfax"}) {
    fs::perms perms = fs::status(prefix / path).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << path;
  }
  for (const char* picture : kPictures) {
    EXPECT_EQ(ReadFileBytes(Share() / picture), ReadFileBytes(BuildDir() / "images" / picture)) << picture;
  }
  EXPECT_TRUE(fs::exists(prefix / "share/man/man1/wkup.1.gz"));
  std::string script = ReadFileBytes(prefix / "bin/wkup-init");
  EXPECT_THAT(script, HasSubstr("share_dir='" + Share().string() + "'"));
  EXPECT_THAT(script, HasSubstr("voice_program='" + (prefix / "libexec/wkup/zfax").string() + "'"));
}

TEST_F(WkupInitTest, StagedInstallNamesTheFinalPrefixNotTheStagingDirectory) {
  fs::path stage = dir / "stage";
  Outcome installed = Install("/opt/wkup", {"DESTDIR=" + stage.string()});
  ASSERT_EQ(installed.status, 0) << installed.output;
  std::string script = ReadFileBytes(stage / "opt/wkup/bin/wkup-init");
  EXPECT_THAT(script, HasSubstr("share_dir='/opt/wkup/share/wkup'"));
  EXPECT_THAT(script, HasSubstr("voice_program='/opt/wkup/libexec/wkup/zfax'"));
}

TEST_F(WkupInitTest, MakesAReadyDataDirectory) {
  // A relative name with a blank in it: config.dat still names an absolute path.
  Outcome made = Init({"service data"});
  ASSERT_EQ(made.status, 0) << made.output;
  fs::path data = fs::canonical(dir / "service data");
  for (const char* picture : kPictures)
    EXPECT_EQ(ReadFileBytes(data / picture), ReadFileBytes(Share() / picture)) << picture;
  ASSERT_TRUE(fs::is_symlink(data / "voice/zfax"));
  EXPECT_EQ(fs::read_symlink(data / "voice/zfax"), prefix / "libexec/wkup/zfax");
  EXPECT_EQ(ReadFileBytes(data / "voice/zfax.conf"), ReadFileBytes(Share() / "zfax.conf"));
  EXPECT_EQ(ReadFileBytes(data / "config.dat"), (data / "voice").string() + "/\r\n");
  EXPECT_FALSE(fs::exists(data / "wkupinfo.dat"));
  EXPECT_THAT(made.output, HasSubstr("is ready"));
}

TEST_F(WkupInitTest, TheLastLineNamesACommandThatRuns) {
  // Not on PATH, in a directory whose name needs quotes: the hint still runs
  // (here as a call run, which needs no terminal).
  for (const char* name : {"plain", "it's mine", "a b"}) {
    Outcome made = Init({name});
    ASSERT_EQ(made.status, 0) << made.output;
    std::string last = made.output.substr(made.output.rfind("is ready: ") + 10);
    last = last.substr(0, last.find('\n'));
    EXPECT_THAT(last, HasSubstr(prefix.string() + "/bin/wkup")) << "wkup is not on PATH: named by its path";
    Outcome run = RunProgram({"/bin/sh", "-c", last + " WKUP0000 CALL"});
    EXPECT_EQ(run.status, 0) << last << "\n" << run.output;
  }
}

TEST_F(WkupInitTest, ACallRunInTheNewDirectoryReachesTheVoiceProgram) {
  ASSERT_EQ(Init({"data"}).status, 0);
  fs::current_path(dir / "data");
  WriteFileBytes("wkupinfo.dat", testing::MakeRecord("Ann Early", "555 0100", "0700"));
  Outcome run = RunProgram({(prefix / "bin/wkup").string(), "WKUP0700", "CALL"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(ReadFileBytes("calls.log"), HasSubstr("555 0100"));
}

// Under umask 002 config.dat and voice/ once came out writable by the
// group, and the programs (rightly) refuse them.
TEST_F(WkupInitTest, WhatNamesTheVoiceProgramIsWritableByItsOwnerOnly) {
  mode_t was = umask(0);
  Outcome made = Init({"data"});
  umask(was);
  ASSERT_EQ(made.status, 0) << made.output;
  for (const char* name : {"config.dat", "voice", "voice/zfax.conf"})
    EXPECT_EQ(fs::status(dir / "data" / name).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none)
        << name;
  fs::current_path(dir / "data");
  WriteFileBytes("wkupinfo.dat", testing::MakeRecord("Ann Early", "555 0100", "0700"));
  Outcome run = RunProgram({(prefix / "bin/wkup").string(), "WKUP0700", "CALL"});
  EXPECT_EQ(run.status, 0) << run.output;
}

// --shared lays a directory out as the package does, and mends an old one.
TEST_F(WkupInitTest, SharedGivesTheGroupsLayoutAndMendsIt) {
  if (geteuid() != 0) {
    Outcome refused = Init({"--shared", "users", "data"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr("--shared users needs root"));
    return;
  }
  const group* users = getgrnam("users");
  if (users == nullptr) GTEST_SKIP() << "no group users";
  const gid_t gid = users->gr_gid;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "made" : "mended");
    Outcome made = Init({"--shared", "users", "data"});
    ASSERT_EQ(made.status, 0) << made.output;
    const fs::path data = dir / "data";
    const struct {
      const char* name;
      uid_t uid;
      gid_t gid;
      mode_t mode;
    } layout[] = {
        {"", 0, gid, 03775},
        {"config.dat", 0, 0, 0644},
        {"voice", 0, gid, 0755},
        {"voice/zfax.conf", 0, gid, 0640},
        {"messages", 0, gid, 02770},
        {"spool", 0, gid, 02770},
        {"spool/jobs", 0, gid, 02770},
        {"spool/tmp", 0, gid, 02770},
        {"wkupinfo.dat", 0, gid, 0660},
        {"calls.log", 0, gid, 0660},
    };
    for (const auto& l : layout) {
      struct stat info {};
      ASSERT_EQ(lstat((data / l.name).c_str(), &info), 0) << l.name;
      EXPECT_EQ(info.st_uid, l.uid) << l.name;
      EXPECT_EQ(info.st_gid, l.gid) << l.name;
      EXPECT_EQ(info.st_mode & 07777, l.mode) << l.name;
    }
    EXPECT_THAT(ReadFileBytes(data / "voice/zfax.conf"),
                HasSubstr("\nmessages = " + fs::canonical(data).string() + "/messages\n"));
    // What an older layout left: group-writable, world-readable.
    chmod(data.c_str(), 02775);
    chmod((data / "voice").c_str(), 02775);
    chmod((data / "wkupinfo.dat").c_str(), 0664);
    chmod((data / "config.dat").c_str(), 0664);
  }
}

TEST_F(WkupInitTest, KeepsWhatExistsAndForceRenewsOnlyPicturesAndLink) {
  fs::create_directories(dir / "data/voice");
  fs::current_path(dir / "data");
  WriteFileBytes("config.dat", "/elsewhere/voice/\r\n");
  WriteFileBytes("voice/zfax.conf", "my settings\n");
  WriteFileBytes("wkupinfo.dat", testing::MakeRecord("Ann Early", "555 0100", "0700"));
  WriteFileBytes("wkupmain.ovl", "my menu");
  fs::create_symlink("/elsewhere/zfax", "voice/zfax");
  auto expectUserFilesKept = [] {
    EXPECT_EQ(ReadFileBytes("config.dat"), "/elsewhere/voice/\r\n");
    EXPECT_EQ(ReadFileBytes("voice/zfax.conf"), "my settings\n");
    EXPECT_EQ(ReadFileBytes("wkupinfo.dat"), testing::MakeRecord("Ann Early", "555 0100", "0700"));
  };

  Outcome kept = Init({"."});
  ASSERT_EQ(kept.status, 0) << kept.output;
  expectUserFilesKept();
  EXPECT_EQ(ReadFileBytes("wkupmain.ovl"), "my menu");
  EXPECT_EQ(fs::read_symlink("voice/zfax"), "/elsewhere/zfax");
  EXPECT_EQ(ReadFileBytes("wkupinp.ovl"), ReadFileBytes(Share() / "wkupinp.ovl"));  // the missing one
  EXPECT_THAT(kept.output, HasSubstr("kept " + (fs::canonical(".") / "config.dat").string()));

  Outcome forced = Init({"--force", "."});
  ASSERT_EQ(forced.status, 0) << forced.output;
  expectUserFilesKept();
  EXPECT_EQ(ReadFileBytes("wkupmain.ovl"), ReadFileBytes(Share() / "wkupmain.ovl"));
  EXPECT_EQ(fs::read_symlink("voice/zfax"), prefix / "libexec/wkup/zfax");
}

TEST_F(WkupInitTest, ForceKeepsAVoiceProgramThatIsNotALink) {
  fs::create_directories(dir / "data/voice");
  WriteFileBytes(dir / "data/voice/zfax", "#!/bin/sh\n");
  ASSERT_EQ(Init({"-f", (dir / "data").string()}).status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "data/voice/zfax"), "#!/bin/sh\n");
}

TEST_F(WkupInitTest, RefusesBadUseWithoutTouchingAnything) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no directory", {}, 2, "Usage: wkup-init"},
      {"two directories", {"a", "b"}, 2, "Usage: wkup-init"},
      {"unknown option", {"--quiet", "a"}, 1, "unknown option --quiet"},
      {"line break in the name", {"a\nb"}, 1, "line break"},
      {"carriage return in the name", {"a\rb"}, 1, "line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = Init(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_THAT(outcome.output, HasSubstr(c.message));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "only prefix/";
}

TEST_F(WkupInitTest, FailsBeforeMakingAnythingWhenTheInstallationIsIncomplete) {
  fs::remove(Share() / "sorquen2.ovl");
  Outcome outcome = Init({"data"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.output, HasSubstr("missing " + (Share() / "sorquen2.ovl").string()));
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(WkupInitTest, HelpDescribesTheDirectoryAndWhatIsKept) {
  Outcome help = Init({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, HasSubstr("--force"));
  EXPECT_THAT(help.output, HasSubstr("never changed"));
  EXPECT_THAT(help.output, HasSubstr(Share().string()));
}

}  // namespace
}  // namespace wkup
