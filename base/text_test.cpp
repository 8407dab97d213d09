#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace wkup {
namespace {

struct TrimCase {
  const char* text;
  const char* trimmed;      // by Trim: spaces only
  const char* lineTrimmed;  // by TrimLineBlanks: spaces, tabs and CR
};

TEST(TextTest, TrimsEachKindOfBlankAtBothEndsAndNothingInside) {
  const TrimCase cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {" \t\r ", "\t\r", ""},
      {"a", "a", "a"},
      {"  555 0100  ", "555 0100", "555 0100"},
      {"\tkey = value\r", "\tkey = value\r", "key = value"},
      {" \t a \t b \r\n", "\t a \t b \r\n", "a \t b \r\n"},
      {"x\n", "x\n", "x\n"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(Trim(c.text), c.trimmed) << '"' << c.text << '"';
    EXPECT_EQ(TrimLineBlanks(c.text), c.lineTrimmed) << '"' << c.text << '"';
  }
}

TEST(TextTest, TrimKeepsBytesOtherThanBlanks) {
  const std::string text("\0 a\xff \0", 7);
  EXPECT_EQ(Trim(text), text);
  EXPECT_EQ(Trim(" " + text + " "), text);
}

TEST(TextTest, LastLineIsTheLastThatHoldsMoreThanBlanks) {
  const struct {
    const char* output;
    const char* last;
  } cases[] = {
      {"", ""},
      {" \r\n\n ", ""},
      {"one line", "one line"},
      {"first\nsecond\n", "second"},
      {"first\r\nsecond  \r\n \n\n", "second"},
      {"first\n  indented\n", "  indented"},
      {"cut off at\rthe carriage return", "the carriage return"},
  };
  for (const auto& c : cases) EXPECT_EQ(LastLine(c.output), c.last) << '"' << c.output << '"';
}

}  // namespace
}  // namespace wkup
