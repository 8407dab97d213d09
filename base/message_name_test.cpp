#include "base/message_name.h"

#include <gtest/gtest.h>

namespace wkup {
namespace {

TEST(MessageTimeText, AClockTimeIsShownWithAColonAnythingElseAsItIs) {
  const std::pair<const char*, const char*> cases[] = {
      {"WKUP0700.zvd", "07:00"}, {"WKUP2359", "23:59"}, {"WKUP2460.zvd", "2460"},
      {"WKUPAB12.zvd", "AB12"},  {"WKUP07", ""},        {"MESSAGE.zvd", ""},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(MessageTimeText(message), shown) << message;
}

}  // namespace
}  // namespace wkup
