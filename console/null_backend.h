// The backend when there is no terminal to use: nothing is drawn, no key
// ever comes, and pauses take no real time.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

namespace wkup {

class NullBackend : public ConsoleBackend {
 public:
  // A wait for a key fails with FailureKind::NoInput and this reason.
  explicit NullBackend(
      std::string noKeyReason = "no terminal: interactive use needs a terminal on standard input and output");

  // A clock of its own, from 0, moved on by each wait to its deadline.
  int64_t Now() override { return now_; }
  void Wait(Console& console, int64_t deadline, WaitFor what) override;
  void Tone(int, double) override {}
  bool Monochrome() override { return false; }

 private:
  std::string noKeyReason_;
  int64_t now_ = 0;
};

}  // namespace wkup
