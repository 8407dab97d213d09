#include "base/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace wkup {
namespace {

TEST(JournalTest, PriorityPrefixOnlyForTheJournal) {
  struct Case {
    Priority priority;
    bool journal;
    const char* line;
  };
  const Case cases[] = {
      {Priority::Error, true, "<3>wkup-tick: cannot read zfax.conf\n"},
      {Priority::Warning, true, "<4>wkup-tick: cannot read zfax.conf\n"},
      {Priority::Notice, true, "<5>wkup-tick: cannot read zfax.conf\n"},
      {Priority::Info, true, "<6>wkup-tick: cannot read zfax.conf\n"},
      {Priority::Error, false, "wkup-tick: cannot read zfax.conf\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReportLine(c.priority, "wkup-tick", "cannot read zfax.conf", c.journal), c.line);
}

TEST(JournalTest, KnowsTheStreamByDeviceAndInode) {
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  std::string same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  EXPECT_TRUE(IsJournalStream(fd, same.c_str()));
  EXPECT_FALSE(IsJournalStream(fd, other.c_str()));  // inherited by a child whose stderr went elsewhere
  EXPECT_FALSE(IsJournalStream(fd, nullptr));        // not started by systemd
  EXPECT_FALSE(IsJournalStream(fd, "garbage"));
  close(fd);
  EXPECT_FALSE(IsJournalStream(fd, same.c_str()));  // closed
}

}  // namespace
}  // namespace wkup
