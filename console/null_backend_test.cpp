#include "console/null_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/failure.h"
#include "console/console.h"

namespace wkup {
namespace {

// The reason of the failure that a wait for a key ends with.
std::string KeyWaitFailure(NullBackend& backend) {
  Console console(backend);
  console.PollKey();  // the first poll only looks
  try {
    console.PollKey();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::NoInput);
    return failure.what();
  }
  return "no failure";
}

TEST(NullBackendTest, AKeyWaitFailsWithItsReason) {
  NullBackend noTerminal;
  EXPECT_EQ(KeyWaitFailure(noTerminal),
            "no terminal: interactive use needs a terminal on standard input and output");
  NullBackend unknown("cannot use the terminal: unknown terminal type \"x\"");
  EXPECT_EQ(KeyWaitFailure(unknown), "cannot use the terminal: unknown terminal type \"x\"");
}

TEST(NullBackendTest, PausesRunOnItsOwnClockWithoutRealTime) {
  NullBackend backend;
  Console console(backend);
  auto start = std::chrono::steady_clock::now();
  console.Pause(60);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // 60 s are 1,092 ticks of 1/18.2 s.
  EXPECT_GE(backend.Now(), 59'900'000'000);
  EXPECT_LE(backend.Now(), 60'100'000'000);
  console.WaitForRetrace();
  console.Tone(440, 10);
  EXPECT_FALSE(console.IsMonochromeDisplay());
}

}  // namespace
}  // namespace wkup
