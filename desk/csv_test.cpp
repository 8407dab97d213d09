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

TEST(CsvTest, FormulaLikeCellsAreWrittenInertAndReadBackAsTheyWere) {
  struct Case {
    std::string cell;
    bool formula;
    std::string written;
  } cases[] = {
      {"=1+1", true, "'=1+1"},
      {"+1 555 0100", true, "'+1 555 0100"},
      {"-1", true, "'-1"},
      {"@SUM(A1)", true, "'@SUM(A1)"},
      {"\tx", true, "\"'\tx\""},
      {"\rx", true, "\"'\rx\""},
      {std::string("\0x", 2), true, std::string("'\0x", 3)},
      {"   =1", true, "\"'   =1\""},
      {"\xEF\xBC\x9D"
       "1+1",
       true,
       "'\xEF\xBC\x9D"
       "1+1"},  // full-width =
      {"\xEF\xBC\x8B"
       "1",
       true,
       "'\xEF\xBC\x8B"
       "1"},  // full-width +
      {"\xEF\xBC\x8D"
       "1",
       true,
       "'\xEF\xBC\x8D"
       "1"},  // full-width -
      {"\xEF\xBC\xA0"
       "x",
       true,
       "'\xEF\xBC\xA0"
       "x"},  // full-width @
      {"'", false, "''"},
      {"'x", false, "''x"},
      {"''x", false, "'''x"},
      {"x=1", false, "x=1"},
      {"a;b", false, "\"a;b\""},
      {"a\tb", false, "\"a\tb\""},
      {"", false, ""},
      {"   ", false, "\"   \""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormulaLike(c.cell), c.formula) << c.cell;
    std::string line = CsvLine({c.cell, "z"});
    EXPECT_EQ(line, c.written + ",z\r\n") << c.cell;
    std::vector<CsvRow> rows = ParseCsv(line);
    ASSERT_EQ(rows.size(), 1u) << c.cell;
    EXPECT_EQ(rows[0].fields, (std::vector<std::string>{c.cell, "z"})) << c.cell;
  }
  // An apostrophe that no writer added stays: only the writer's is taken away.
  for (const char* typed : {"'Tis", "'", "O'Brien"})
    EXPECT_EQ(ParseCsv(std::string(typed) + "\n")[0].fields[0], typed);
  EXPECT_EQ(ParseCsv("'=1,'''x\n")[0].fields, (std::vector<std::string>{"=1", "''x"}));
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

// Rows without a quote are the text between their commas: a lone CR is
// text, CR LF or LF ends the row, a CR at the very end of the text is text.
TEST(CsvTest, RowsWithoutQuotesAreTheTextBetweenTheirCommas) {
  const struct {
    const char* text;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
  } cases[] = {
      {"a,b\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"a\rb,c\r\r\n", {{"a\rb", "c\r"}}, {1}},
      {"d,,\n,\n\n\r\ne\r", {{"d", "", ""}, {"", ""}, {"e\r"}}, {1, 2, 5}},
      {"'=1,''x,'y\n", {{"=1", "'x", "'y"}}, {1}},
      {"one", {{"one"}}, {1}},
      {"mixed,\"q,uoted\"\nafter,it\n", {{"mixed", "q,uoted"}, {"after", "it"}}, {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
    ForEachCsvRow(c.text, [&](const CsvCells& row) {
      EXPECT_EQ(row.error, "") << c.text;
      rows.emplace_back(row.fields.begin(), row.fields.end());
      lines.push_back(row.line);
    });
    EXPECT_EQ(rows, c.rows) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(CsvTest, ALastLineWithoutLineEndCounts) {
  std::vector<CsvRow> rows = ParseCsv("a,b\r\nc,d");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(rows[1].line, 2);
}

// A file read in blocks: wherever a block ends (inside a quote, between a
// doubled quote, between CR and LF, inside the byte order mark), the feed
// gives the rows that the whole text gives.
TEST(CsvTest, AFeedInPartsGivesTheRowsOfTheWholeText) {
  const std::string texts[] = {
      "\xEF\xBB\xBFName,Phone\r\nAnn,\"555, \"\"0101\"\"\"\r\n\r\nBob,\"two\nlines\"\nCid,'=1\r\n",
      "a,\"never closed\nb,c\n",
      "x,\"y\"z,w\rv\r\nlast,row",
      "\n\n\r\n",
      "a\rb,c\r\r\nd,,\n,\n\r\ne\r",
      "plain,row\nq,\"uoted\"\n'=1,'\r\nlast\r\n",
  };
  auto describe = [](const CsvCells& row) {
    std::string text = std::to_string(row.line) + ":" + row.error;
    for (std::string_view field : row.fields) text += "|" + std::string(field);
    return text;
  };
  for (const std::string& text : texts) {
    std::vector<std::string> whole;
    ForEachCsvRow(text, [&](const CsvCells& row) { whole.push_back(describe(row)); });
    for (std::size_t part = 1; part <= text.size(); ++part) {
      for (std::size_t first = 0; first <= text.size(); first += part) {
        std::vector<std::string> fed;
        CsvFeed feed([&](const CsvCells& row) { fed.push_back(describe(row)); });
        // One part of any length first, then parts of part bytes.
        feed.Add(std::string_view(text).substr(0, first));
        std::size_t at = first;
        for (; at + part < text.size(); at += part) feed.Add(std::string_view(text).substr(at, part));
        feed.Finish(std::string_view(text).substr(std::min(at, text.size())));
        ASSERT_EQ(fed, whole) << "parts of " << part << " after " << first << " of " << text;
      }
    }
  }
}

}  // namespace
}  // namespace wkup::desk
