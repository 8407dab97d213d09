// A fresh temporary directory as the current directory, for zfax tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace wkup::voice::testing {

// Waits (a minute, or within, at most) until done; returns whether it was.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(60));

// Waits for a child process; returns its wait status.
int WaitExit(pid_t child);

// body run in a child process, which exits with body's value. Killed and
// reaped when destroyed still running, so that a failed test leaves none.
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int()>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for the end; returns the wait status.
  int Wait();
  // Waits at most within; whether it ended (Wait then returns at once).
  bool WaitFor(std::chrono::milliseconds within);

 private:
  pid_t pid_;
  bool ended_ = false;
  int status_ = 0;
};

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
