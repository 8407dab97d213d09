// A simulated power cut (power_cut_preload.cpp): whatever the screen has
// reported done, by showing the menu again, survives on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::robust {
namespace {

using testing::MakeRecord;

TEST(PowerCutTest, EveryOrderTheScreenReportedDoneIsOnDisk) {
  DataDir dir, copies;
  dir.Install();
  const std::string copy = copies / "wkupinfo.copy";
  const Order ann{"Ann", "", "", "", "", "555-0001", "0700"};
  const Order bob{"Bob", "", "", "", "", "555-0002", "0800"};
  std::vector<std::string> keys = AddKeys(ann);
  for (const std::vector<std::string>& more :
       {AddKeys(bob),
        std::vector<std::string>{"--type", "C", "--type", "Ann", "--key", "13", "--type", "y", "--type", "0900",
                                 "--key", "13"},
        DeleteKeys("Bob")})
    keys.insert(keys.end(), more.begin(), more.end());
  RunSpec session = Session(dir, keys);
  // A sanitized build checks that its runtime comes first; the preloaded
  // library comes first here, on purpose.
  const char* asan = std::getenv("ASAN_OPTIONS");
  session.env = {"LD_PRELOAD=" WKUP_POWER_CUT_PRELOAD, "POWER_CUT_COPY=" + copy,
                 std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                     "verify_asan_link_order=0"};
  RunOutcome outcome = RunProcess(session);
  ASSERT_EQ(outcome.exitCode, 0) << Describe(outcome);

  const std::string annAt0900 = MakeRecord("Ann", "555-0001", "0900");
  const std::string bobDeleted = MakeRecord("deleted", "deleted", "0800");
  // What a power cut leaves each time the menu is shown: before anything,
  // then after each operation.
  const std::vector<std::string> expected = {
      "absent", ann.Record(), ann.Record() + bob.Record(), annAt0900 + bob.Record(), annAt0900 + bobDeleted,
  };
  for (std::size_t menu = 1; menu <= expected.size(); ++menu) {
    SCOPED_TRACE("menu " + std::to_string(menu));
    EXPECT_EQ(testing::ReadFileBytes(copy + ".menu" + std::to_string(menu)), expected[menu - 1]);
  }
}

}  // namespace
}  // namespace wkup::robust
