#include "desk/csv.h"

#include <gtest/gtest.h>

namespace wkup::desk {
namespace {

TEST(CsvTest, QuotesOnlyWhatNeedsQuotesAndReadsItBack) {
  struct Case {
    std::vector<std::string> fields;
    std::string line;
  } cases[] = {
      {{"a", "b"}, "a,b\r\n"},
      {{"O'Brien, Jim", "say \"hi\""}, "\"O'Brien, Jim\",\"say \"\"hi\"\"\"\r\n"},
      {{" lead", "trail ", "in side"}, "\" lead\",\"trail \",in side\r\n"},
      {{"", "", ""}, ",,\r\n"},
      {{"Zürich", "╔═╗"}, "Zürich,╔═╗\r\n"},
      {{"two\nlines"}, "\"two\nlines\"\r\n"},
      {{"\xEF\xBB\xBFmark", "x"}, "\"\xEF\xBB\xBFmark\",x\r\n"},  // not taken for the file's byte order mark
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CsvLine(c.fields), c.line);
    std::vector<CsvRow> rows = ParseCsv(c.line);
    ASSERT_EQ(rows.size(), 1u) << c.line;
    EXPECT_EQ(rows[0].fields, c.fields) << c.line;
    EXPECT_EQ(rows[0].error, "") << c.line;
  }
}

TEST(CsvTest, RowsKnowTheirLinesAndTheirErrors) {
  std::vector<CsvRow> rows = ParseCsv(
      "\xEF\xBB\xBFh1,h2\n"
      "\n"
      "\"multi\r\nline\",x\r\n"
      "\"closed\"junk,y\n"
      "plain,\"never closed\n"
      "z,z\n");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].line, 1);
  EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(rows[1].line, 3);
  EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"multi\r\nline", "x"}));
  EXPECT_EQ(rows[2].line, 5);
  EXPECT_EQ(rows[2].error, "text after a closing quote");
  EXPECT_EQ(rows[3].line, 6);
  EXPECT_EQ(rows[3].error, "a quote that is never closed");
}

TEST(CsvTest, ALastLineWithoutLineEndCounts) {
  std::vector<CsvRow> rows = ParseCsv("a,b\r\nc,d");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(rows[1].line, 2);
}

}  // namespace
}  // namespace wkup::desk
