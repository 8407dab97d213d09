#include "records/record.h"

#include <gtest/gtest.h>

#include <string_view>

namespace wkup {
namespace {

TEST(RecordTest, PhoneTextIsThePhoneWithoutBlanksAtEitherEnd) {
  const struct {
    std::string_view phone;  // stored blank-padded to the field's 14 bytes
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"555-0100", "555-0100"},
      {"   555 0100", "555 0100"},
      {"deleted", kDeletedMark},
      {" deleted", kDeletedMark},
      {"12345678901234", "12345678901234"},
      {"\t555", "\t555"},  // only code 32 is a blank
  };
  for (const auto& c : cases) {
    WakeupRecord record;
    StoreField(record.Phone, c.phone);
    EXPECT_EQ(PhoneText(record), c.text) << '"' << c.phone << '"';
  }
}

TEST(RecordTest, PhoneTextIsReadInPlace) {
  WakeupRecord record;
  StoreField(record.Phone, "  555");
  EXPECT_EQ(PhoneText(record).data(), record.Phone + 2);
}

}  // namespace
}  // namespace wkup
