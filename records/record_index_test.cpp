#include "records/record_index.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "records/record.h"
#include "tests/support/test_env.h"

namespace wkup {
namespace {

using testing::MakeRecord;

// Copies of one record anywhere in the file, among others: each set names
// its records in file order, and each record its place among them.
TEST(RecordIndexTest, NamesTheRecordsOfEachSetOfTheSameBytesInFileOrder) {
  const std::string a = MakeRecord("Ann", "1", "0700"), b = MakeRecord("Bob", "2", "0700");
  const std::string c = MakeRecord("Cid", "3", "0700"), missing = MakeRecord("Dee", "4", "0700");
  const std::string image = a + b + a + c + a + b + "cut sh";  // an incomplete last record holds none
  RecordIndex index(image);
  EXPECT_EQ(std::vector<int32_t>(index.Of(a).begin(), index.Of(a).end()), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(std::vector<int32_t>(index.Of(b).begin(), index.Of(b).end()), (std::vector<int32_t>{2, 6}));
  EXPECT_EQ(std::vector<int32_t>(index.Of(c).begin(), index.Of(c).end()), (std::vector<int32_t>{4}));
  EXPECT_TRUE(index.Of(missing).empty());
  EXPECT_TRUE(index.Of("cut sh").empty());
  const std::vector<uint16_t> ordinals = {0, 0, 1, 0, 2, 1};
  for (int32_t n = 1; n <= 6; ++n) EXPECT_EQ(index.Ordinal(n), ordinals[static_cast<std::size_t>(n - 1)]) << n;
  EXPECT_TRUE(RecordIndex("").Of(a).empty());

  // 32,767 records, all different but for one copy of the first at the end.
  std::string many;
  for (int i = 0; i < 32766; ++i) many += MakeRecord("Guest " + std::to_string(i), std::to_string(i), "0700");
  many += many.substr(0, kRecordSize);
  RecordIndex large(many);
  const std::span<const int32_t> first = large.Of(many.substr(0, kRecordSize));
  EXPECT_EQ(std::vector<int32_t>(first.begin(), first.end()), (std::vector<int32_t>{1, 32767}));
  EXPECT_EQ(large.Ordinal(32767), 1);
  EXPECT_EQ(large.Of(many.substr(kRecordSize * 20000, kRecordSize)).size(), 1u);
}

}  // namespace
}  // namespace wkup
