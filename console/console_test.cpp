#include "console/console.h"

#include <gtest/gtest.h>

#include "console/headless_backend.h"

namespace wkup {
namespace {

TEST(Console, SetColorsGivesAttribute) {
  HeadlessBackend backend;
  Console console(backend);
  console.SetColors(14, 1);
  EXPECT_EQ(console.Attribute(), 0x1E);
}

}  // namespace
}  // namespace wkup
