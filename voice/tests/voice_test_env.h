// A fresh temporary directory as the current directory, for zfax tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace wkup::voice::testing {

// Waits (a minute at most) until done; returns whether it was.
bool Eventually(const std::function<bool()>& done);

// Waits for a child process; returns its wait status.
int WaitExit(pid_t child);

// A wake-up order record of 105 bytes.
std::string OrderRecord(const std::string& name, const std::string& phone, const std::string& time);

class VoiceDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes text to dir/name.
  void Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;

  std::filesystem::path dir;

 private:
  std::filesystem::path previous_;
};

}  // namespace wkup::voice::testing
