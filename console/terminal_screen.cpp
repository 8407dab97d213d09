#include "console/terminal_screen.h"

#define NCURSES_NOMACROS
#include <curses.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "base/cp437.h"
#include "console/terminal_glyphs.h"
#include "console/terminal_output.h"

namespace wkup {

namespace {

// DECSCUSR styles for Ss: blinking block and blinking underline.
constexpr int kBlockStyle = 1;
constexpr int kUnderlineStyle = 3;

// Whether the locale's character set has a character, one column wide.
bool LocaleHas(char32_t u) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return wcwidth(static_cast<wchar_t>(u)) == 1 &&
         std::wcrtomb(bytes, static_cast<wchar_t>(u), &state) != std::size_t(-1);
}

const cchar_t* LineDrawingOf(LineDrawing d) {
  switch (d) {
    case LineDrawing::kNone: return nullptr;
    case LineDrawing::kHLine: return WACS_HLINE;
    case LineDrawing::kVLine: return WACS_VLINE;
    case LineDrawing::kULCorner: return WACS_ULCORNER;
    case LineDrawing::kURCorner: return WACS_URCORNER;
    case LineDrawing::kLLCorner: return WACS_LLCORNER;
    case LineDrawing::kLRCorner: return WACS_LRCORNER;
    case LineDrawing::kLTee: return WACS_LTEE;
    case LineDrawing::kRTee: return WACS_RTEE;
    case LineDrawing::kTTee: return WACS_TTEE;
    case LineDrawing::kBTee: return WACS_BTEE;
    case LineDrawing::kPlus: return WACS_PLUS;
    case LineDrawing::kBoard: return WACS_CKBOARD;
    case LineDrawing::kBlock: return WACS_BLOCK;
    case LineDrawing::kBullet: return WACS_BULLET;
    case LineDrawing::kDiamond: return WACS_DIAMOND;
    case LineDrawing::kDegree: return WACS_DEGREE;
    case LineDrawing::kPlMinus: return WACS_PLMINUS;
    case LineDrawing::kLEqual: return WACS_LEQUAL;
    case LineDrawing::kGEqual: return WACS_GEQUAL;
    case LineDrawing::kPi: return WACS_PI;
    case LineDrawing::kSterling: return WACS_STERLING;
    case LineDrawing::kUArrow: return WACS_UARROW;
    case LineDrawing::kDArrow: return WACS_DARROW;
    case LineDrawing::kLArrow: return WACS_LARROW;
    case LineDrawing::kRArrow: return WACS_RARROW;
  }
  return nullptr;
}

TerminalGlyph GlyphOf(uint8_t code) {
  char32_t u = Cp437ToUnicode(code);
  bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
  if (control) return {};
  PlainGlyph plain = PlainGlyphOf(u);
  if (LocaleHas(u)) return {static_cast<wchar_t>(u), false, plain.ascii};
  TerminalGlyph glyph{static_cast<wchar_t>(plain.ascii), false, plain.ascii};
  if (const cchar_t* drawing = LineDrawingOf(plain.lineDrawing)) {
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (getcchar(drawing, text, &attrs, &pair, nullptr) != ERR && text[0] != L'\0') {
      glyph.ch = text[0];
      glyph.lineDrawing = (attrs & A_ALTCHARSET) != 0;
    }
  }
  return glyph;
}

void MakeCell(ColorMode mode, const TerminalGlyph& glyph, uint8_t attribute, cchar_t& cell) {
  CellLook look = LookOf(mode, attribute);
  attr_t attrs = A_NORMAL;
  if (look.bold) attrs |= A_BOLD;
  if (look.blink) attrs |= A_BLINK;
  if (look.reverse) attrs |= A_REVERSE;
  if (glyph.lineDrawing) attrs |= A_ALTCHARSET;
  wchar_t text[2] = {glyph.ch, L'\0'};
  setcchar(&cell, text, attrs, static_cast<short>(look.pair), nullptr);
}

}  // namespace

void TerminalScreen::SetUp(bool utf8) {
  utf8_ = utf8;
  for (int code = 0; code < 256; ++code) glyphs_[code] = GlyphOf(static_cast<uint8_t>(code));
}

TerminalLayout TerminalScreen::Layout() const { return TerminalLayout(LINES, COLS); }

void TerminalScreen::Draw(const Console& console) {
  if (TooSmall()) {
    ShowNotice();
    return;
  }
  if (notice_) Forget();
  if (!shownValid_) FillBlack(Layout().ShownRows(), kColumns);
  std::string extra;
  bool changed = palette_.Apply(console, extra);
  if (!extra.empty()) AppendRepaint(extra);
  WriteAll(kTerminalOutFd, extra);
  changed = DrawCells(console) || changed;
  bool hide = cursorValid_ && cursorShown_.visible && !console.Cursor().visible;
  if (hide || (!cursorValid_ && !console.Cursor().visible)) curs_set(0);
  changed = PlaceCursor(console) || changed;
  if (changed) {
    wnoutrefresh(stdscr);
    doupdate();
  }
  extra.clear();
  ShowCursor(console, extra);
  WriteAll(kTerminalOutFd, extra);
}

void TerminalScreen::Forget() {
  ForgetShown();
  notice_ = false;
}

void TerminalScreen::AppendStyleRestore(std::string& out) const {
  if (styleShown_ != 0) AppendCap(out, StringCap("Se"));
}

std::string TerminalScreen::TextUpToCursor(const Console& console) const {
  const CursorState& cursor = console.Cursor();
  int last = cursor.column > 1 ? cursor.row : cursor.row - 1;
  std::string text;
  for (int row = 1; row <= last; ++row) {
    std::string line;
    for (int column = 1; column <= kColumns; ++column) {
      const TerminalGlyph& glyph = glyphs_[console.CharAt(row, column)];
      if (utf8_)
        AppendUtf8(line, static_cast<char32_t>(glyph.ch));
      else
        line += glyph.plain;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// Written past the terminal library in the terminal's own default colours,
// which every terminal shows; everything is drawn anew after it.
void TerminalScreen::ShowNotice() {
  if (notice_) return;
  curs_set(0);
  std::string out;
  AppendCap(out, StringCap("sgr0"));
  if (palette_.Mode() != ColorMode::Mono) AppendCap(out, StringCap("op"));
  AppendCap(out, StringCap("clear"));
  const char* cup = StringCap("cup");
  int row = 0;
  for (const std::string& line : TooSmallNotice(LINES, COLS, COLS)) {
    if (row >= LINES) break;
    if (cup != nullptr) AppendCap(out, tiparm(cup, row, 0));
    out += line;
    if (cup == nullptr) out += "\r\n";
    ++row;
  }
  WriteAll(kTerminalOutFd, out);
  ForgetTerminal();
  notice_ = true;
}

// After bytes sent past the terminal library: it clears and sends every
// cell and attribute anew with the next update.
void TerminalScreen::ForgetTerminal() {
  ForgetShown();
  clearok(curscr, TRUE);
  werase(stdscr);
}

void TerminalScreen::ForgetShown() {
  shownValid_ = false;
  cursorValid_ = false;
}

// Black blanks from fromColumn on in rows above fromRow, and in every row
// from fromRow on (ncurses' own blank has the input box colours).
void TerminalScreen::FillBlack(int fromRow, int fromColumn) {
  cchar_t blank;
  MakeCell(palette_.Mode(), glyphs_[' '], 0x00, blank);
  for (int row = 0; row < LINES; ++row) {
    int column = row < fromRow ? fromColumn : 0;
    if (column < COLS) mvwhline_set(stdscr, row, column, &blank, COLS - column);
  }
}

bool TerminalScreen::DrawCells(const Console& console) {
  const uint8_t* page = console.Page(0);
  constexpr int kRowBytes = 2 * kColumns;
  bool changed = false;
  TerminalLayout layout = Layout();
  ColorMode mode = palette_.Mode();
  for (int row = 0; row < kRows; ++row) {
    const uint8_t* source = page + row * kRowBytes;
    int shownAt = layout.TerminalRowOf(row + 1);
    if (shownAt == 0) continue;
    if (shownValid_ && std::memcmp(source, shown_.data() + row * kRowBytes, kRowBytes) == 0) continue;
    cchar_t cells[kColumns];
    for (int column = 0; column < kColumns; ++column)
      MakeCell(mode, glyphs_[source[2 * column]], source[2 * column + 1], cells[column]);
    mvwadd_wchnstr(stdscr, shownAt - 1, 0, cells, kColumns);
    changed = true;
  }
  std::memcpy(shown_.data(), page, kScreenBytes);
  shownValid_ = true;
  return changed;
}

bool TerminalScreen::PlaceCursor(const Console& console) {
  const CursorState& c = console.Cursor();
  bool same = cursorValid_ && c.row == cursorShown_.row && c.column == cursorShown_.column &&
              c.visible == cursorShown_.visible;
  wmove(stdscr, Layout().CursorRowOf(c.row) - 1, c.column - 1);
  return !same;
}

void TerminalScreen::ShowCursor(const Console& console, std::string& extra) {
  const CursorState& c = console.Cursor();
  if (c.visible && (!cursorValid_ || !cursorShown_.visible)) curs_set(1);
  int style = CursorIsBlock(c.startLine, c.stopLine) ? kBlockStyle : kUnderlineStyle;
  const char* setStyle = StringCap("Ss");
  if (c.visible && setStyle != nullptr && style != styleShown_) {
    AppendCap(extra, tiparm(setStyle, style));
    styleShown_ = style;
  }
  cursorShown_ = c;
  cursorValid_ = true;
}

// xterm shows redefined colours only once other output arrives: the cursor
// position it already has makes it repaint and moves nothing.
void TerminalScreen::AppendRepaint(std::string& extra) const {
  const char* cup = StringCap("cup");
  if (cup != nullptr && cursorValid_)
    AppendCap(extra, tiparm(cup, Layout().CursorRowOf(cursorShown_.row) - 1, cursorShown_.column - 1));
}

}  // namespace wkup
