#include "base/civil_date.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/content_hash.h"

namespace wkup {
namespace {

TEST(ParseIsoDate, TakesDaysThatExistAndNothingElse) {
  const std::pair<const char*, bool> cases[] = {
      {"2026-12-21", true},  {"2028-02-29", true},  {"2026-02-29", false}, {"2100-02-28", false},
      {"2000-02-29", true},  {"2026-04-31", false}, {"2026-13-01", false}, {"2026-00-10", false},
      {"2026-01-00", false}, {"2026-1-05", false},  {"26-01-05", false},   {"2026-01-05 ", false},
      {"2026/01/05", false}, {"", false},           {"1999-12-31", false}, {"2099-12-31", true},
      {"+026-01-05", false}, {"2026-0a-05", false},
  };
  for (const auto& [text, valid] : cases) {
    std::optional<CivilDate> date = ParseIsoDate(text);
    EXPECT_EQ(date.has_value(), valid) << text;
    if (date) {
      EXPECT_EQ(IsoDateText(*date), text);
    }
  }
}

TEST(DayNumber, CountsFromTheEpochAndBackAcrossMonthsYearsAndLeapDays) {
  EXPECT_EQ(DayNumber({1970, 1, 1}), 0);
  EXPECT_EQ(DayNumber({2000, 3, 1}) - DayNumber({2000, 2, 28}), 2);  // 2000 is a leap year
  EXPECT_EQ(DayNumber({2100, 3, 1}) - DayNumber({2100, 2, 28}), 1);  // 2100 is not
  for (int32_t day = DayNumber({2000, 1, 1}); day <= DayNumber({2099, 12, 31}); ++day) {
    CivilDate date = DateOfDayNumber(day);
    ASSERT_TRUE(IsCivilDate(date.year, date.month, date.day)) << day;
    ASSERT_EQ(DayNumber(date), day);
    ASSERT_EQ(AddDays(date, 1), DateOfDayNumber(day + 1));
  }
  EXPECT_EQ(AddDays({2026, 12, 31}, 1), (CivilDate{2027, 1, 1}));
  EXPECT_EQ(AddDays({2028, 3, 1}, -1), (CivilDate{2028, 2, 29}));
}

TEST(LocalDate, IsTheDayOfTheLocalClockAcrossAClockChange) {
  const char* saved = std::getenv("TZ");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2026-03-29 has 23 hours there: 02:00 does not exist.
  std::time_t early = LocalMoment({2026, 3, 29}, 1, 30), late = LocalMoment({2026, 3, 29}, 23, 59);
  EXPECT_EQ(late - early, 21 * 3600 + 29 * 60);
  EXPECT_EQ(LocalDate(early), (CivilDate{2026, 3, 29}));
  EXPECT_EQ(LocalDate(late), (CivilDate{2026, 3, 29}));
  EXPECT_EQ(LocalDate(late + 60), (CivilDate{2026, 3, 30}));
  if (saved != nullptr)
    setenv("TZ", saved, 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ContentHash, SeesEveryByteAndTheLength) {
  std::string bytes(3 * 105 + 7, 'a');
  const uint64_t hash = ContentHash(bytes);
  EXPECT_EQ(ContentHash(bytes), hash);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] = 'b';
    ASSERT_NE(ContentHash(changed), hash) << i;
  }
  EXPECT_NE(ContentHash(bytes + std::string(1, '\0')), hash);
  EXPECT_NE(ContentHash(bytes.substr(1)), hash);
  EXPECT_NE(ContentHash(""), ContentHash(std::string(1, '\0')));
}

}  // namespace
}  // namespace wkup
