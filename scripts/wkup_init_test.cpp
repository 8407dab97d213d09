// The installed layout and wkup-init: a real `cmake --install` of the build
// tree into a temporary prefix, then wkup-init run as a user would.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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

// The service user of the --shared tests: nobody, whose own group stands
// for the operators' group.
struct ServiceAccount {
  uid_t uid;
  gid_t gid;
  std::string group;
};

std::optional<ServiceAccount> Nobody() {
  const passwd* user = getpwnam("nobody");
  const group* own = user != nullptr ? getgrgid(user->pw_gid) : nullptr;
  if (own == nullptr) return std::nullopt;
  return ServiceAccount{user->pw_uid, user->pw_gid, own->gr_name};
}

// --shared lays a directory out as the package does, and mends an old one.
TEST_F(WkupInitTest, SharedGivesTheGroupsLayoutAndMendsIt) {
  if (geteuid() != 0) {
    Outcome refused = Init({"--shared", "users", "data"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr("--shared users needs root"));
    return;
  }
  const std::optional<ServiceAccount> service = Nobody();
  if (!service) GTEST_SKIP() << "no user nobody with a group";
  const gid_t gid = service->gid;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "made" : "mended");
    Outcome made = Init({"--shared", service->group, "--service-user", "nobody", "data"});
    ASSERT_EQ(made.status, 0) << made.output;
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
        {"messages", 0, gid, 03770},
        {"spool", 0, gid, 02770},
        {"spool/jobs", 0, gid, 02770},
        {"spool/tmp", 0, gid, 02770},
        {"wkupinfo.dat", 0, gid, 0660},
        {"calls.log", 0, gid, 0660},
        {"service", service->uid, gid, 02750},
        {"voice/sip.password", service->uid, gid, 0600},
    };
    for (const auto& l : layout) {
      struct stat info {};
      ASSERT_EQ(lstat((data / l.name).c_str(), &info), 0) << l.name;
      EXPECT_EQ(info.st_uid, l.uid) << l.name;
      EXPECT_EQ(info.st_gid, l.gid) << l.name;
      EXPECT_EQ(info.st_mode & 07777, l.mode) << l.name;
    }
    EXPECT_EQ(ReadFileBytes(data / "voice/zfax.conf"), ReadFileBytes(Share() / "zfax.conf"))
        << "the settings are never rewritten";
    // What an older layout left: group-writable, world-readable.
    chmod(data.c_str(), 02775);
    chmod((data / "voice").c_str(), 02775);
    chmod((data / "wkupinfo.dat").c_str(), 0664);
    chmod((data / "config.dat").c_str(), 0664);
    chmod((data / "messages").c_str(), 02770);
    chmod((data / "service").c_str(), 0750);
  }
  EXPECT_FALSE(fs::exists(dir / "data/service.untrusted")) << "the service user's own folder is kept";
}

// A service/ that an operator made (before a release that makes it) is
// never the service's: moved aside, closed, and made anew.
TEST_F(WkupInitTest, AServiceFolderNotTheServiceUsersAloneIsMovedAside) {
  if (geteuid() != 0) GTEST_SKIP() << "the layout needs root";
  const std::optional<ServiceAccount> service = Nobody();
  if (!service) GTEST_SKIP() << "no user nobody with a group";
  const fs::path data = dir / "data";
  const fs::path folder = data / "service";
  const struct {
    const char* what;
    std::function<void()> plant;
    bool kept;
    bool removed = false;  // a link: nothing to keep
  } cases[] = {
      {"the service user's own, with its files",
       [&] {
         fs::create_directories(folder);
         WriteFileBytes(folder / "tick.state", "60 x\n");
         chown(folder.c_str(), service->uid, service->gid);
         chown((folder / "tick.state").c_str(), service->uid, service->gid);
         chmod((folder / "tick.state").c_str(), 0640);
       },
       true},
      {"an operator's", [&] { fs::create_directories(folder); }, false},
      {"the service user's, writable by the group",
       [&] {
         fs::create_directories(folder);
         chown(folder.c_str(), service->uid, service->gid);
         chmod(folder.c_str(), 02770);
       },
       false},
      {"the service user's, with an operator's tick.state in it",
       [&] {
         fs::create_directories(folder);
         WriteFileBytes(folder / "tick.state", "60 x\n");
         chown(folder.c_str(), service->uid, service->gid);
         chmod(folder.c_str(), 0777);
         chmod(folder.c_str(), 0750);
       },
       false},
      {"a link",
       [&] {
         fs::create_directories(dir / "elsewhere");
         fs::create_symlink(dir / "elsewhere", folder);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::create_directories(data);
    c.plant();
    Outcome made = Init({"--shared", service->group, "--service-user", "nobody", "data"});
    ASSERT_EQ(made.status, 0) << made.output;
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, service->uid);
    EXPECT_EQ(info.st_mode & 07777, 02750);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(data))
      if (entry.path().filename().string().starts_with("service.untrusted-")) aside.push_back(entry.path());
    EXPECT_EQ(fs::exists(folder / "tick.state"), c.kept && std::string(c.what).find("files") != std::string::npos);
    if (c.kept || c.removed) {
      EXPECT_TRUE(aside.empty());
      if (c.removed) {
        EXPECT_THAT(made.output,
                    HasSubstr("removed " + fs::canonical(data).string() + "/service: it was a symbolic link"));
        EXPECT_EQ(fs::status(dir / "elsewhere").permissions(), static_cast<fs::perms>(0755))
            << "nothing changed through the link";
      }
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(made.output, HasSubstr("moved " + fs::canonical(data).string() + "/service aside to "));
    ASSERT_EQ(lstat(aside[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700) << "closed to everyone";
  }
}

TEST_F(WkupInitTest, TheServiceUserMustBeKnownAndInTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "--shared needs root";
  const std::optional<ServiceAccount> service = Nobody();
  if (!service) GTEST_SKIP() << "no user nobody with a group";
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--shared", service->group, "data"}, "needs --service-user USER"},
      {{"--shared", service->group, "--service-user", "no-such-user-x", "data"}, "no user no-such-user-x"},
      {{"--shared", "root", "--service-user", "nobody", "data"}, "user nobody is not in group root"},
      {{"--service-user", "nobody", "data"}, "--service-user goes with --shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome refused = Init(c.arguments);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(dir / "data"));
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
