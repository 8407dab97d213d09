// For tests: runs a scope without root's right to ignore file modes, so that
// read-only files and directories refuse writes also when the suite runs as
// root. The data directory is opened to everyone first.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace wkup::testing {

class Unprivileged {
 public:
  Unprivileged() : root_(geteuid() == 0) {
    if (!root_) return;
    struct stat info {};
    if (stat(".", &info) == 0 && (info.st_mode & 0222) != 0) chmod(".", 0777);
    EXPECT_EQ(seteuid(65534), 0);
  }
  ~Unprivileged() {
    if (root_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

 private:
  bool root_;
};

}  // namespace wkup::testing
