// The menu and the order form in each real terminal at 80x24 and 80x25,
// and the notice of a terminal too small: readable, and the screen after
// it pixel for pixel as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/pty/real_terminals.h"
#include "tests/pty/x_display.h"

namespace wkup::pty {
namespace {

TEST_P(RealTerminalRows, TheMenuAndTheFormShowTheirKeyLineAndBoxes) {
  const int rows = std::get<1>(GetParam());
  tag_ = std::to_string(rows) + "rows";
  Start(rows, "cd '" + data_.path + "' || exit 1\nexec '" WKUP_BINARY "'\n");
  ASSERT_FALSE(window_.empty()) << "no window";
  ASSERT_NO_FATAL_FAILURE(ToTheForm());
  Type({"a", "n", "n"});
  Picture typed = WaitForScreen(
      "form-typed", [](const Picture& shot, const Grid& g) { return ShowsTypedText(shot, g, 3); }, kDrawTimeout);
  EXPECT_TRUE(ShowsTypedText(typed, CurrentGrid(), 3));
  EXPECT_TRUE(ShowsForm(typed, CurrentGrid()));
}

TEST_P(RealTerminal, TheNoticeIsReadableAndTheScreenAfterItLooksAsBefore) {
  tag_ = "notice";
  Start(24, "cd '" + data_.path + "' || exit 1\nexec '" WKUP_BINARY "'\n");
  ASSERT_FALSE(window_.empty()) << "no window";
  ASSERT_NO_FATAL_FAILURE(ToTheForm());
  Type({"a", "n", "n"});
  WaitForScreen(
      "form-typed", [](const Picture& shot, const Grid& g) { return ShowsTypedText(shot, g, 3); }, kDrawTimeout);
  const Picture before = Settled("before");
  const Grid full = CurrentGrid();
  ASSERT_TRUE(ShowsTypedText(before, full, 3));

  Resize(70, 20);
  // Readable: the notice's text stands out from its background.
  auto readable = [](const Picture& shot, const Grid& g) {
    Mode background = ModeOf([&](auto visit) {
      for (int row = 1; row <= g.rows; ++row) ForEachPixel(shot, g, {row, 1, g.columns}, visit);
    });
    std::size_t text = 0;
    for (int row = 1; row <= g.rows; ++row)
      ForEachPixel(shot, g, {row, 1, g.columns}, [&](const Rgb& c) {
        if (std::abs(Luma(c) - Luma(background.colour)) > 80) ++text;
      });
    return background.share > 0.8 && text > 400;
  };
  Picture notice = WaitForScreen("notice", readable, kDrawTimeout);
  EXPECT_TRUE(readable(notice, CurrentGrid())) << "the notice does not stand out from its background";
  if (kind_.inTmux) {
    std::string pane = TmuxPane();
    std::string words;
    std::istringstream in(pane);
    for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
    EXPECT_NE(
        words.find("wkup needs a terminal of at least 80 columns and 24 rows; this one has 70 columns and 20 "
                   "rows. Make the window larger, or press Q to quit."),
        std::string::npos)
        << pane;
  }

  Resize(80, 24);
  WaitForScreen(
      "after", [](const Picture& shot, const Grid& g) { return ShowsTypedText(shot, g, 3); }, kDrawTimeout);
  const Picture after = Settled("after");
  const Grid back = CurrentGrid();
  ASSERT_EQ(back.x0, full.x0);
  ASSERT_EQ(back.y0, full.y0);
  // Alike but for the cursor's cell, which may blink.
  int left = after.width, right = -1, top = after.height, bottom = -1;
  for (int y = full.y0; y < full.y0 + full.rows * full.cellHeight; ++y)
    for (int x = full.x0; x < full.x0 + full.columns * full.cellWidth; ++x)
      if (before.At(x, y) != after.At(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right >= 0) {
    EXPECT_LE(right - left, full.cellWidth) << "pixels differ from x " << left << " to " << right;
    EXPECT_LE(bottom - top, full.cellHeight) << "pixels differ from y " << top << " to " << bottom;
  }
}

}  // namespace
}  // namespace wkup::pty
