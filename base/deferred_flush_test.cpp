#include "base/deferred_flush.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/failure.h"

namespace wkup {
namespace {

// A child that takes the offer and tells (exit status) whether it was
// taken and gone from its environment then.
int ChildTakes() {
  pid_t child = fork();
  if (child == 0) _exit(FlushOffer::Take().Accept() && getenv("WKUP_CALL_RUN_FLUSHES") == nullptr ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DeferredFlushTest, AnOfferTakenIsOwedOnceAndReachesOneGenerationOnly) {
  unsetenv("WKUP_CALL_RUN_FLUSHES");
  EXPECT_EQ(ChildTakes(), 1) << "an offer without a call run";
  EXPECT_FALSE(FlushOwed());
  PromiseFlushToChildren();
  EXPECT_FALSE(FlushOwed()) << "owed before a child took the offer";
  EXPECT_EQ(ChildTakes(), 0);
  EXPECT_TRUE(FlushOwed());
  EXPECT_FALSE(FlushOwed()) << "owed again without another child";
  EXPECT_EQ(ChildTakes(), 0) << "the next child is offered it too";
  EXPECT_EQ(ChildTakes(), 0);
  EXPECT_TRUE(FlushOwed());
  // In the child (its environment its own), what it starts is not offered it.
  EXPECT_TRUE(FlushOffer::Take().Accept());
  EXPECT_EQ(ChildTakes(), 1);
  EXPECT_TRUE(FlushOwed());
}

// What is no offer: the child flushes its own writes, and nothing is owed.
TEST(DeferredFlushTest, AVariableThatNamesNoPipeIsNoOffer) {
  int file = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(file, 3);
  for (const std::string& value :
       std::vector<std::string>{"", "0", "1", "2", "x", "3x", "-5", "99999", std::to_string(file)}) {
    SCOPED_TRACE(value);
    setenv("WKUP_CALL_RUN_FLUSHES", value.c_str(), 1);
    EXPECT_FALSE(FlushOffer::Take().Accept());
    EXPECT_EQ(getenv("WKUP_CALL_RUN_FLUSHES"), nullptr);
  }
  close(file);
  EXPECT_FALSE(FlushOwed());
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
