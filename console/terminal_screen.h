// The drawing of the model on the terminal through the terminal library:
// each code as a glyph the user's locale has, only the rows that changed,
// the cursor and its style, the palette before the cells, and the notice
// in place of the screen where the terminal is too small.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/terminal_layout.h"
#include "console/terminal_palette.h"

namespace wkup {

// How a code of display memory is drawn: its glyph where the locale has it,
// else the terminal's line drawing or a plain look-alike; never a control
// code.
struct TerminalGlyph {
  wchar_t ch = L' ';
  bool lineDrawing = false;  // drawn from the alternate character set
  char plain = ' ';          // for text written after the end
};

class TerminalScreen {
 public:
  explicit TerminalScreen(TerminalPalette& palette) : palette_(palette) {}
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // With the terminal library set up: how each code is drawn; utf8 when the
  // locale's character set is UTF-8.
  void SetUp(bool utf8);
  // Sends what changed since the last drawing, or the notice.
  void Draw(const Console& console);
  // The next drawing sends every cell and the cursor anew (after the
  // terminal was cleared or given back: the notice is gone too).
  void Forget();
  // The next drawing sets the cursor style anew.
  void ForgetCursorStyle() { styleShown_ = 0; }
  // Appends what gives the terminal its own cursor style again, where a
  // style was set.
  void AppendStyleRestore(std::string& out) const;
  // The rows above the cursor, and its own row when something stands left
  // of it, as lines of text without trailing blanks.
  std::string TextUpToCursor(const Console& console) const;

 private:
  TerminalLayout Layout() const;
  bool TooSmall() const { return !Layout().Fits(); }
  void ShowNotice();
  void ForgetTerminal();
  void ForgetShown();
  void FillBlack(int fromRow, int fromColumn);
  bool DrawCells(const Console& console);
  bool PlaceCursor(const Console& console);
  void ShowCursor(const Console& console, std::string& extra);
  void AppendRepaint(std::string& extra) const;

  TerminalPalette& palette_;
  std::array<TerminalGlyph, 256> glyphs_{};
  bool utf8_ = false;
  std::array<uint8_t, kScreenBytes> shown_{};
  bool shownValid_ = false;
  bool notice_ = false;
  CursorState cursorShown_;
  bool cursorValid_ = false;
  int styleShown_ = 0;
};

}  // namespace wkup
