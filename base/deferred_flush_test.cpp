#include "base/deferred_flush.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/failure.h"

namespace wkup {
namespace {

TEST(DeferredFlushTest, ThePromiseReachesOneGenerationOnly) {
  unsetenv("WKUP_CALL_RUN_FLUSHES");
  EXPECT_FALSE(TakeFlushPromise()) << "no promise without a call run";
  PromiseFlushToChildren();
  EXPECT_TRUE(TakeFlushPromise());
  EXPECT_EQ(getenv("WKUP_CALL_RUN_FLUSHES"), nullptr) << "passed on to what this process starts";
  EXPECT_FALSE(TakeFlushPromise());
  for (const char* value : {"", "0", "yes", "11"}) {
    SCOPED_TRACE(value);
    setenv("WKUP_CALL_RUN_FLUSHES", value, 1);
    EXPECT_FALSE(TakeFlushPromise());
  }
}

TEST(DeferredFlushTest, AFlushThatCannotBeMadeFailsNamingTheDirectory) {
  EXPECT_NO_THROW(FlushFileSystemOf("."));
  try {
    FlushFileSystemOf("/nonexistent/wkup-flush");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("/nonexistent/wkup-flush"), std::string::npos) << failure.what();
  }
}

}  // namespace
}  // namespace wkup
