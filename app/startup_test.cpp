#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/failure.h"

namespace wkup {
namespace {

TEST(CommandTail, JoinsSkipsLeadingBlanksAndUpperCases) {
  EXPECT_EQ(MakeCommandTail({"wkup0700", "call"}), "WKUP0700 CALL");
  EXPECT_EQ(MakeCommandTail({"  wkup0700", "call "}), "WKUP0700 CALL ");
  EXPECT_EQ(MakeCommandTail({}), "");
}

}  // namespace
}  // namespace wkup
