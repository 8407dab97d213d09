#include "base/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/failure.h"

namespace wkup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trusted.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "data" / "voice");
    std::ofstream(root_ / "data" / "voice" / "zfax.conf") << "backend = log\n";
    chmod((root_ / "data").c_str(), 0755);
    chmod((root_ / "data" / "voice").c_str(), 0755);
    chmod((root_ / "data" / "voice" / "zfax.conf").c_str(), 0644);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// Who could have written or replaced the file, by mode: the file, its
// directory, a directory above, and where a link leads.
TEST_F(TrustedPathTest, RefusesWhatOthersCouldWriteOrReplace) {
  const fs::path data = root_ / "data";
  const fs::path conf = data / "voice" / "zfax.conf";
  const struct {
    const char* what;
    fs::path changed;
    mode_t mode;
    std::string reason;  // empty: trusted
  } cases[] = {
      {"the package's layout", data, 0755, ""},
      {"a sticky shared data directory", data, 03775, ""},
      {"the file writable by its group", conf, 0664, conf.string() + " is writable by group "},
      {"the file writable by everyone", conf, 0666, conf.string() + " is writable by everyone"},
      {"the voice directory writable by its group", data / "voice", 02775,
       (data / "voice").string() + " is writable by group "},
      {"the data directory shared without the sticky bit", data, 02775, data.string() + " is writable by group "},
      {"the data directory open to everyone", data, 0777,
       data.string() + " is writable by everyone and is not sticky"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat before {};
    ASSERT_EQ(stat(c.changed.c_str(), &before), 0);
    ASSERT_EQ(chmod(c.changed.c_str(), c.mode), 0);
    auto reason = UntrustedReason(conf);
    if (c.reason.empty()) {
      EXPECT_EQ(reason, std::nullopt) << *reason;
    } else {
      ASSERT_TRUE(reason.has_value());
      EXPECT_THAT(*reason, HasSubstr(c.reason));
      try {
        CheckTrusted(conf);
        ADD_FAILURE() << "not refused";
      } catch (const Failure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("refused " + conf.string() + ": " + c.reason));
      }
    }
    ASSERT_EQ(chmod(c.changed.c_str(), before.st_mode & 07777), 0);
  }
}

// A link is followed for the check: where it leads counts as well as where
// it stands.
TEST_F(TrustedPathTest, ALinkIsJudgedByWhereItLeads) {
  const fs::path open = root_ / "open";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);
  std::ofstream(open / "zfax") << "#!/bin/sh\n";
  chmod((open / "zfax").c_str(), 0755);
  fs::create_symlink(open / "zfax", root_ / "data" / "voice" / "zfax");
  auto reason = UntrustedReason(root_ / "data" / "voice" / "zfax");
  ASSERT_TRUE(reason.has_value());
  EXPECT_THAT(*reason, HasSubstr(open.string() + " is writable by everyone and is not sticky"));
  chmod(open.c_str(), 0755);
  EXPECT_EQ(UntrustedReason(root_ / "data" / "voice" / "zfax"), std::nullopt);
  EXPECT_EQ(UntrustedReason(root_ / "data" / "voice" / "missing"), std::nullopt) << "opening it tells";
}

TEST_F(TrustedPathTest, ASecretIsForItsOwnerOnly) {
  const fs::path secret = root_ / "data" / "voice" / "sip.password";
  std::ofstream(secret) << "hunter2\n";
  for (mode_t mode : {0600, 0400, 0640, 0604}) {
    SCOPED_TRACE(mode);
    chmod(secret.c_str(), mode);
    int fd = open(secret.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if ((mode & 077) == 0) {
      EXPECT_NO_THROW(CheckSecretFile(fd, secret));
    } else {
      try {
        CheckSecretFile(fd, secret);
        ADD_FAILURE() << "not refused";
      } catch (const Failure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("is readable by others than its owner"));
      }
    }
    close(fd);
  }
}

// A directory named by config.dat is outside text: its control bytes never
// reach the terminal the refusal is shown on.
TEST_F(TrustedPathTest, TheRefusalEscapesTheNames) {
  const fs::path odd = root_ / "odd\x1b[2Jdir";
  fs::create_directory(odd);
  chmod(odd.c_str(), 0777);
  try {
    CheckTrusted(odd / "zfax");
    ADD_FAILURE() << "not refused";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()).find('\x1b'), std::string::npos);
    EXPECT_THAT(failure.what(), HasSubstr("odd\\x1b[2Jdir is writable by everyone"));
  }
}

// The owner rule needs another user: played by root.
TEST_F(TrustedPathTest, AFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const fs::path conf = root_ / "data" / "voice" / "zfax.conf";
  ASSERT_EQ(chown(conf.c_str(), 64102, 64102), 0);
  auto reason = UntrustedReason(conf);
  ASSERT_TRUE(reason.has_value());
  EXPECT_THAT(*reason, HasSubstr(conf.string() + " belongs to uid 64102, not to root"));
  ASSERT_EQ(chown(conf.c_str(), 0, 0), 0);
  ASSERT_EQ(chown((root_ / "data" / "voice").c_str(), 64102, 0), 0);
  reason = UntrustedReason(conf);
  ASSERT_TRUE(reason.has_value());
  EXPECT_THAT(*reason, HasSubstr((root_ / "data" / "voice").string() + " belongs to uid 64102"));
}

}  // namespace
}  // namespace wkup
