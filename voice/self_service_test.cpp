#include "voice/self_service.h"

#include <gtest/gtest.h>

#include "voice/escalation.h"

namespace wkup::voice {
namespace {

// The display name as the From header carries it, quoted or not (libre
// hands it over without its quotes): unquoted once, decoded from UTF-8 into
// code page 437, never escaped into the record.
TEST(CallerNameTest, UnquotedOnceDecodedIntoCodePage437CutToTheField) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "By telephone"},
      {"\"\"", "By telephone"},
      {"\"Ann Smith\"", "Ann Smith"},
      {"Ann Smith", "Ann Smith"},
      {"\"Ann \\\"Q\\\" Smith\"", "Ann \"Q\" Smith"},
      {"\\\"VIP\\\"", "\"VIP\""},
      {"back\\\\slash", "back\\slash"},
      {"\"\xC3\x89mile Gro\xC3\x9F\"", "\x90mile Gro\xE1"},
      {"M\xC3\xBCller", "M\x81ller"},
      {"\xC5\x81ucja \xC5\xA0imek", "Lucja Simek"},  // look-alikes for what code page 437 lacks
      {"\xE2\x80\x9C" "Bob\xE2\x80\x9D", "\"Bob\""},
      {"\xE6\x9D\xB1", "?"},                       // nothing like it
      {"a\x1b[31mb\x7f\xC2\x9B" "c", "a[31mbc"},     // control characters dropped
      {"bad\xC3", "bad"},                            // not UTF-8
      {"\"" + std::string(40, 'x') + "\"", std::string(30, 'x')},
  };
  for (const auto& [display, name] : cases) EXPECT_EQ(CallerName(display), name) << display;
}

}  // namespace
}  // namespace wkup::voice
