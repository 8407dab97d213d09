#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/globals.h"
#include "screens/form_test_env.h"
#include "screens/screens.h"

namespace wkup {
namespace {

using testing::MakeRecord;

struct SearchScreen {
  const char* name;
  void (*operation)();
  std::string label;
  std::string heading;
  int16_t confirmMode;
};

class SearchScreenTest : public testing::FormTest, public ::testing::WithParamInterface<SearchScreen> {};

// Rows 10 to 15, columns 21 to 46, over the plain form; the name box covers
// row 12 from column 28 on.
void ExpectSearchLines(const Console& c, const std::string& heading) {
  const std::string blank(26, ' ');
  const std::string lines[] = {heading, blank, " Name:                    ", blank, blank, blank};
  for (int row = 10; row <= 15; ++row) {
    int end = row == 12 ? 27 : 46;
    EXPECT_EQ(c.TextAt(row, 21, end - 20), lines[row - 10].substr(0, end - 20)) << row;
    for (int column = 21; column <= end; ++column) EXPECT_EQ(c.AttrAt(row, column), 0x1E) << row;
    EXPECT_EQ(c.TextAt(row, 20, 1), "I") << row;
    EXPECT_EQ(c.TextAt(row, 47, 1), row == 12 ? " " : "I") << row;
  }
}

TEST_P(SearchScreenTest, LabelLinesAndNameBox) {
  const SearchScreen& s = GetParam();
  bool seen = false;
  backend.OnKeyWait([&](const Console& c) {
    if (seen) return;
    seen = true;
    int end = 20 + static_cast<int>(s.label.size());
    EXPECT_EQ(c.TextAt(19, 20, static_cast<int>(s.label.size())), s.label);
    for (int column = 20; column < end; ++column) EXPECT_EQ(c.AttrAt(19, column), 0x1C);
    EXPECT_EQ(c.TextAt(19, end, 1), "I");
    ExpectSearchLines(c, s.heading);
    for (int column = 28; column <= 57; ++column) EXPECT_EQ(c.AttrAt(12, column), 0x70);
    EXPECT_EQ(c.AttrAt(12, 58), 0x17);
    EXPECT_EQ(c.Cursor().row, 12);
    EXPECT_EQ(c.Cursor().column, 28);
    EXPECT_TRUE(c.Cursor().visible);
  });
  backend.Type("\r");
  s.operation();
  EXPECT_TRUE(seen);
  EXPECT_EQ(G.ConfirmMode, s.confirmMode);
}

// Another operator deletes an order while the confirmation screen of the
// first match waits: a later match that was deleted is not offered with its
// old name, and an accepted one that was deleted is not written.
TEST_P(SearchScreenTest, AnOrderDeletedDuringAConfirmationIsNeitherOfferedNorChanged) {
  const SearchScreen& s = GetParam();
  const std::string ann1 = MakeRecord("Ann", "1", "0600"), ann2 = MakeRecord("Ann", "2", "0600");
  const std::string gone = MakeRecord("deleted", "deleted", "0600");
  const struct {
    const char* what;
    int deleted;         // the record deleted elsewhere
    std::string answer;  // to the first confirmation screen, and what follows
    std::vector<std::string> shown;
    std::string after;
  } cases[] = {
      {"a later match refused before", 2, "n", {"ANN"}, ann1 + gone},
      // Edit mode then says that the order is gone and waits for a key.
      {"the match accepted", 1, s.confirmMode == 1 ? "y" : "y0900\r ", {"ANN"}, gone + ann2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRecords({ann1, ann2});
    std::vector<std::string> shown;
    backend.OnKeyWait([&](const Console& screen) {
      if (!OnConfirmScreen(screen)) return;
      shown.push_back(screen.TextAt(10, 28, 3));
      if (shown.size() == 1) OverwriteRecord(c.deleted, gone);
    });
    backend.Type("ann\r" + c.answer);
    s.operation();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(RecordFile(), c.after);
    EXPECT_EQ(backend.PendingKeys(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SearchScreenTest,
    ::testing::Values(SearchScreen{"Edit", EditRecord, "EDIT MODE", " Enter Name To Search for ", 0},
                      SearchScreen{"Delete", DeleteRecord, "DELETE MODE", " Enter Name To delete     ", 1}),
    [](const ::testing::TestParamInfo<SearchScreen>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace wkup
