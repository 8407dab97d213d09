// The menu and the order form in each real terminal at 80x24 and 80x25,
// the menu's bright colours, Alt+b in the name box, and the notice of a
// terminal too small: readable, and the screen after it pixel for pixel as
// before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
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

std::string Describe(const Rgb& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The commonest colour of cells, and its share.
Mode CellsColour(const Picture& shot, const Grid& g, const Cells& cells) {
  return ModeOf([&](auto visit) { ForEachPixel(shot, g, cells, visit); });
}

// The alarm bell on the menu is drawn in full blocks of yellow (14) and
// white (15) on black: seen as themselves, at the title's last level (127
// of 128), never as the dark colours 6 (brown) and 7 (light grey) they
// share a slot with where only 8 colours are drawn.
TEST_P(RealTerminal, TheMenuShowsItsBrightColours) {
  tag_ = "bright";
  Start(25, "cd '" + data_.path + "' || exit 1\nexec '" WKUP_BINARY "'\n");
  ASSERT_FALSE(window_.empty()) << "no window";
  Picture menu = WaitForScreen("menu", ShowsMenu, kProgressTimeout);
  ASSERT_TRUE(ShowsMenu(menu, CurrentGrid()));
  menu = Settled("menu-settled");
  const Grid grid = CurrentGrid();
  struct Colour {
    const char* name;
    Cells cells;
    Rgb bright, dark;
  };
  const Colour colours[] = {
      {"yellow", {11, 55, 58}, {251, 251, 81}, {166, 81, 0}},
      {"white", {14, 58, 63}, {251, 251, 251}, {166, 166, 166}},
  };
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.name);
    Mode seen = CellsColour(menu, grid, c.cells);
    std::cout << kind_.name << ": the menu's " << c.name << " " << Describe(seen.colour) << " (" << seen.share
              << " of its cells)\n";
    EXPECT_GT(seen.share, 0.6);
    EXPECT_TRUE(Near(seen.colour, c.bright, 16)) << Describe(seen.colour);
    EXPECT_FALSE(Near(seen.colour, c.dark, 40)) << "drawn in the dark colour: " << Describe(seen.colour);
  }
}

// Alt+b between two letters of the name: the field editor ends its call on
// it, as on every Alt key, and nothing of it is stored.
TEST_P(RealTerminal, AltBInTheNameBoxStoresNothing) {
  tag_ = "alt";
  Start(25, "cd '" + data_.path + "' || exit 1\nexec '" WKUP_BINARY "'\n");
  ASSERT_FALSE(window_.empty()) << "no window";
  ASSERT_NO_FATAL_FAILURE(ToTheForm());
  Type({"a", "alt+b", "c"});
  Picture typed = WaitForScreen(
      "typed", [](const Picture& shot, const Grid& g) { return ShowsTypedText(shot, g, 2); }, kDrawTimeout);
  EXPECT_TRUE(ShowsTypedText(typed, CurrentGrid(), 2));
  // The other boxes empty; the order is written after the time's.
  Type({"Return", "Return", "Return", "Return", "Return", "Return", "Return"});
  Picture menu = WaitForScreen("menu", ShowsMenu, kDrawTimeout);
  ASSERT_TRUE(ShowsMenu(menu, CurrentGrid()));
  const std::string orders = FileBytes(data_.path + "/wkupinfo.dat");
  ASSERT_EQ(orders.size(), 105u);
  EXPECT_EQ(orders.substr(0, 30), "ac" + std::string(28, ' '));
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
  // Alike but for the cursor's cell, which may blink, and for the faint
  // edge a smoothed glyph casts on its neighbour, which depends on the
  // order mlterm draws cells in.
  int left = after.width, right = -1, top = after.height, bottom = -1;
  for (int y = full.y0; y < full.y0 + full.rows * full.cellHeight; ++y)
    for (int x = full.x0; x < full.x0 + full.columns * full.cellWidth; ++x)
      if (!Near(before.At(x, y), after.At(x, y), 40)) {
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
