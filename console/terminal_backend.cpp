#include "console/terminal_backend.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <langinfo.h>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "base/failure.h"
#include "console/key_decoder.h"
#include "console/keys.h"
#include "console/null_backend.h"
#include "console/terminal_colors.h"
#include "console/terminal_glyphs.h"
#include "console/terminal_layout.h"
#include "console/terminal_query.h"
#include "console/terminal_signals.h"

// Last: it defines capability names as macros.
#include <term.h>

namespace wkup {

namespace {

constexpr int kInFd = 0;
// How long the terminal has to answer whether it takes palette changes; one
// that answers its device attributes is known at once.
constexpr int kAnswerBoundMs = 1000;
// Drawn in direct colours where the terminal shows them but takes no palette.
constexpr const char* kDirectType = "konsole-direct";
constexpr int kOutFd = 1;
// DECSCUSR styles for Ss: blinking block and blinking underline.
constexpr int kBlockStyle = 1;
constexpr int kUnderlineStyle = 3;
// xterm's metaSendsEscape, saved and set while the program runs, so that
// Alt+key arrives as ESC and the key rather than as a byte above 127; then
// cleared and restored from the saved value (where the terminal cannot
// restore, off is xterm's default).
constexpr const char* kMetaEscapeOn = "\x1b[?1036s\x1b[?1036h";
constexpr const char* kMetaEscapeOff = "\x1b[?1036l\x1b[?1036r";

bool XtermLike() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strncmp(term, "xterm", 5) == 0;
}

const char* StringCap(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return nullptr;
  return value;
}

// Appends a capability's bytes without their padding marks ($<...>).
void AppendCap(std::string& out, const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
}

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(kOutFd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::vector<std::pair<std::string, int16_t>> TerminfoKeys() {
  struct Named {
    const char* cap;
    int16_t code;
  };
  static const Named named[] = {
      {"kcbt", keys::kShiftTab}, {"kich1", keys::kInsert}, {"kdch1", keys::kDelete}, {"khome", keys::kHome},
      {"kend", keys::kEnd},      {"kpp", keys::kPgUp},     {"knp", keys::kPgDn},     {"kcuu1", keys::kUp},
      {"kcud1", keys::kDown},    {"kcub1", keys::kLeft},   {"kcuf1", keys::kRight},
  };
  std::vector<std::pair<std::string, int16_t>> sequences;
  auto add = [&](const std::string& cap, int16_t code) {
    const char* value = StringCap(cap.c_str());
    if (value != nullptr && std::strlen(value) > 1) sequences.emplace_back(value, code);
  };
  for (const Named& n : named) add(n.cap, n.code);
  for (int f = 1; f <= 24; ++f) add("kf" + std::to_string(f), f <= 12 ? keys::F(f) : keys::ShiftF(f - 12));
  return sequences;
}

// Characters in the user's locale, as curses programs take it.
void UseUserLocale() { std::setlocale(LC_CTYPE, ""); }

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

// How a code of display memory is drawn: its glyph where the locale has
// it, else the terminal's line drawing or a plain look-alike; never a
// control code.
struct Glyph {
  wchar_t ch = L' ';
  attr_t attrs = A_NORMAL;  // A_ALTCHARSET for line drawing
  char plain = ' ';         // for text written after the end
};

Glyph GlyphOf(uint8_t code) {
  char32_t u = Cp437ToUnicode(code);
  bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
  if (control) return {};
  PlainGlyph plain = PlainGlyphOf(u);
  if (LocaleHas(u)) return {static_cast<wchar_t>(u), A_NORMAL, plain.ascii};
  Glyph glyph{static_cast<wchar_t>(plain.ascii), A_NORMAL, plain.ascii};
  if (const cchar_t* drawing = LineDrawingOf(plain.lineDrawing)) {
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (getcchar(drawing, text, &attrs, &pair, nullptr) != ERR && text[0] != L'\0') {
      glyph.ch = text[0];
      glyph.attrs = attrs & A_ALTCHARSET;
    }
  }
  return glyph;
}

// Why a terminal type cannot show the screens, or empty.
std::string UnusableBecause() {
  const char* term = std::getenv("TERM");
  std::string name = std::string("the terminal type \"") + (term ? term : "") + "\"";
  if (StringCap("cup") == nullptr) return name + " cannot move the cursor";
  if (tigetnum("colors") < 8 && StringCap("rev") == nullptr)
    return name + " shows neither colours nor reverse video";
  return {};
}

// Whether the terminal says it shows direct colours.
bool DirectColorsWanted() {
  const char* colorTerm = std::getenv("COLORTERM");
  return colorTerm != nullptr &&
         (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0);
}

ColorMode ModeOfTerminal(bool redefine, bool direct) {
  if (!has_colors()) return ColorMode::Mono;
  if (direct && COLORS >= 0x1000000) return ColorMode::Direct;
  bool manyPairs = COLOR_PAIRS >= PairsNeeded(ColorMode::Sixteen);
  if (COLORS >= 256 && manyPairs && !redefine) return ColorMode::Xterm256;
  if (COLORS >= 16 && manyPairs) return ColorMode::Sixteen;
  if (COLORS >= 8 && COLOR_PAIRS >= PairsNeeded(ColorMode::Eight)) return ColorMode::Eight;
  return ColorMode::Mono;
}

class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend();
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  int64_t Now() override;
  void Wait(Console& console, int64_t deadline, WaitFor what) override;
  void Drain(Console& console) override;
  void Show(Console& console) override { Draw(console); }
  void Tone(int frequency, double ticks) override;
  bool Monochrome() override { return mode_ == ColorMode::Mono; }
  void HandOver() override;
  void TakeBack() override { retake_ = handedOver_; }
  void KeepOnScreen(Console& console) override;

 private:
  void GiveBack();
  bool TakeIfDue();
  void Take();
  void Resume();
  std::string TextUpToCursor(const Console& console) const;
  void AskTheTerminal();
  void SetUpColors();
  void AppendColorRestore(std::string& out) const;
  void Draw(const Console& console);
  TerminalLayout Layout() const { return TerminalLayout(LINES, COLS); }
  bool TooSmall() const { return !Layout().Fits(); }
  void ShowNotice();
  void FillBlack(int fromRow, int fromColumn);
  void ForgetTerminal();
  void ForgetShown();
  bool DrawCells(const Console& console);
  void MakeCell(uint8_t code, uint8_t attribute, cchar_t& cell) const;
  bool PlaceCursor(const Console& console);
  void ShowCursor(const Console& console, std::string& extra);
  bool ApplyPalette(const Console& console, std::string& extra);
  void AppendRepaint(std::string& extra) const;
  void SetXtermPairs(const TextColors& colors);
  bool PollInput(Console& console, int64_t until);
  void ReadKeys(Console& console);
  void FlushHeldKeys(Console& console, int64_t now);
  void PushAll(Console& console, const std::vector<std::string>& keys);
  void PushTypedAtStart(Console& console) {
    if (typedAtStart_.empty()) return;
    std::vector<std::string> keys;
    keys.swap(typedAtStart_);
    PushAll(console, keys);
  }
  bool HandleResize();
  std::string RestoreBytes() const;

  TerminalSignals signals_{kInFd, kOutFd};
  SCREEN* screen_ = nullptr;
  ColorMode mode_ = ColorMode::Mono;
  bool redefine_ = false;  // the terminal's colour slots follow the palette
  bool osc4_ = false;      // ... set with OSC 4; the terminal's answers set them back
  bool direct_ = false;    // the screen is the direct-colour one
  std::array<std::string, 16> slotAnswers_{};
  std::vector<std::string> typedAtStart_;
  std::string startTyped_;
  KeyDecoder decoder_;
  int64_t heldUntil_ = kNoDeadline;
  int64_t escapeWaitNs_ = EscapeWaitNs(std::getenv("ESCDELAY"));
  bool inputClosed_ = false;
  std::array<Glyph, 256> glyphs_{};
  bool utf8_ = false;

  std::array<uint8_t, kScreenBytes> shown_{};
  bool shownValid_ = false;
  bool notice_ = false;
  CursorState cursorShown_;
  bool cursorValid_ = false;
  int styleShown_ = 0;
  uint64_t paletteShown_ = 0;
  bool paletteValid_ = false;
  TextColors colorsShown_{};
  std::array<int, 16> xtermShown_{};

  bool metaEscape_ = XtermLike();
  bool handedOver_ = false;
  bool retake_ = false;  // taken again with the next drawing
  std::string kept_;     // written on the user's screen at the end
};

TerminalBackend::TerminalBackend() {
  UseUserLocale();
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The terminal's description first, to ask the terminal before the
  // terminal library takes it.
  int error = 0;
  if (setupterm(nullptr, kOutFd, &error) != OK) {
    const char* term = std::getenv("TERM");
    Fail(FailureKind::Io, std::string("unknown terminal type \"") + (term ? term : "") + "\"");
  }
  std::string reason = UnusableBecause();
  if (reason.empty()) AskTheTerminal();
  del_curterm(cur_term);
  if (!reason.empty()) Fail(FailureKind::Io, reason);
  screen_ = newterm(direct_ ? kDirectType : nullptr, stdout, stdin);
  if (screen_ == nullptr) Fail(FailureKind::Io, "cannot set up the terminal");
  raw();
  noecho();
  nonl();
  // Application key mode only, so that keys send their terminfo strings;
  // the bytes are read from the tty and decoded here, never by getch.
  keypad(stdscr, TRUE);
  curs_set(0);
  decoder_ = KeyDecoder(TerminfoKeys());
  decoder_.Feed(startTyped_, typedAtStart_);
  if (decoder_.Pending()) heldUntil_ = Now() + escapeWaitNs_;
  for (int code = 0; code < 256; ++code) glyphs_[code] = GlyphOf(static_cast<uint8_t>(code));
  SetUpColors();
  werase(stdscr);
  if (metaEscape_) WriteAll(kMetaEscapeOn);
  signals_.SetRestoreBytes(RestoreBytes());
}

TerminalBackend::~TerminalBackend() {
  if (!handedOver_) GiveBack();
  WriteAll(kept_);
  delscreen(screen_);
}

// The terminal as it was before the program: its modes, colours, cursor
// style and normal screen.
void TerminalBackend::GiveBack() {
  TerminalSignals::Hold hold;
  std::string extra;
  if (styleShown_ != 0) AppendCap(extra, StringCap("Se"));
  if (paletteValid_) AppendColorRestore(extra);
  if (metaEscape_) extra += kMetaEscapeOff;
  WriteAll(extra);
  keypad(stdscr, FALSE);
  endwin();
  extra.clear();
  AppendCap(extra, StringCap("cnorm"));
  WriteAll(extra);
  signals_.SetHandedOver(true);
  handedOver_ = true;
  retake_ = false;
}

void TerminalBackend::HandOver() {
  if (handedOver_) {
    retake_ = false;  // not taken again yet: still the user's
    return;
  }
  GiveBack();
}

// Takes the terminal again when it was given back and is due to be taken,
// or after a stop; true when it was.
bool TerminalBackend::TakeIfDue() {
  if (handedOver_) {
    if (!retake_) return false;
    Take();
    return true;
  }
  if (!signals_.TakeContinued()) return false;
  Resume();
  return true;
}

// After a stop, which gave the terminal back behind the terminal library's
// back: program modes, the alternate screen and keypad mode again, without
// leaving the alternate screen a second time (that would put the shell's
// cursor back where the program was first started).
void TerminalBackend::Resume() {
  TerminalSignals::Hold hold;
  reset_prog_mode();
  std::string out;
  AppendCap(out, StringCap("smcup"));
  AppendCap(out, StringCap("smkx"));
  if (metaEscape_) out += kMetaEscapeOn;
  WriteAll(out);
  curs_set(1);  // as the stop left it
  clearok(curscr, TRUE);
  ForgetShown();
  notice_ = false;
  paletteValid_ = false;
  styleShown_ = 0;
}

// Program modes, the alternate screen and keypad mode again; everything
// (cells, palette, cursor and its style) is sent anew by the next drawing.
void TerminalBackend::Take() {
  TerminalSignals::Hold hold;
  keypad(stdscr, TRUE);
  clearok(curscr, TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  if (metaEscape_) WriteAll(kMetaEscapeOn);
  ForgetShown();
  notice_ = false;
  paletteValid_ = false;
  styleShown_ = 0;
  handedOver_ = retake_ = false;
  signals_.SetHandedOver(false);
}

void TerminalBackend::KeepOnScreen(Console& console) {
  Draw(console);
  kept_ = TextUpToCursor(console);
}

// The rows above the cursor, and its own row when something stands left of
// it, as lines of text without trailing blanks.
std::string TerminalBackend::TextUpToCursor(const Console& console) const {
  const CursorState& cursor = console.Cursor();
  int last = cursor.column > 1 ? cursor.row : cursor.row - 1;
  std::string text;
  for (int row = 1; row <= last; ++row) {
    std::string line;
    for (int column = 1; column <= kColumns; ++column) {
      const Glyph& glyph = glyphs_[console.CharAt(row, column)];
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

// Whether the terminal takes palette changes, asked where terminfo's
// colour change is xterm's (a terminal with a sequence of its own, the Linux
// console, is taken at terminfo's word). Where it takes none but shows
// direct colours, the direct-colour terminal type draws instead.
void TerminalBackend::AskTheTerminal() {
  const char* initc = StringCap("initc");
  if (tigetnum("colors") < 8 || (initc != nullptr && std::strncmp(initc, "\x1b]4;", 4) != 0)) return;
  bool takesChanges = false;
  PaletteReplies replies = AskPalette(kInFd, kOutFd, kAnswerBoundMs, takesChanges);
  startTyped_ = replies.Typed();
  if (takesChanges) {
    osc4_ = true;
    slotAnswers_ = replies.Slots();
    return;
  }
  int error = 0;
  TERMINAL* own = cur_term;
  if (DirectColorsWanted() && setupterm(kDirectType, kOutFd, &error) == OK) {
    del_curterm(cur_term);
    direct_ = true;
  }
  set_curterm(own);
}

void TerminalBackend::SetUpColors() {
  if (!has_colors() || start_color() != OK) return;  // Mono
  redefine_ = osc4_ || (!direct_ && can_change_color() && StringCap("initc") != nullptr &&
                        StringCap("oc") != nullptr && std::strncmp(StringCap("initc"), "\x1b]4;", 4) != 0);
  mode_ = ModeOfTerminal(redefine_, direct_);
  if (mode_ == ColorMode::Mono) {
    redefine_ = false;
    return;
  }
  if (mode_ == ColorMode::Xterm256 || mode_ == ColorMode::Direct) return;  // pairs follow the palette
  bool eight = mode_ == ColorMode::Eight;
  assume_default_colors(eight ? CursesColorOf(kHomeForeground) : AnsiSlotOf(kHomeForeground),
                        eight ? CursesColorOf(kHomeBackground) : AnsiSlotOf(kHomeBackground));
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      int pair = PairOf(mode_, fg, bg);
      if (pair == 0) continue;
      init_pair(static_cast<short>(pair), static_cast<short>(eight ? CursesColorOf(fg) : AnsiSlotOf(fg)),
                static_cast<short>(eight ? CursesColorOf(bg) : AnsiSlotOf(bg)));
    }
}

int64_t TerminalBackend::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void TerminalBackend::Wait(Console& console, int64_t deadline, WaitFor what) {
  uint64_t presses = console.KeyPresses();
  Draw(console);
  PushTypedAtStart(console);
  bool forKey = what == WaitFor::Key;
  if (forKey && console.QueuedKeys() > 0) return;
  for (;;) {
    int64_t now = Now();
    FlushHeldKeys(console, now);
    if (console.KeyPresses() != presses) return;
    if (deadline != kNoDeadline && now >= deadline) return;
    if (forKey && inputClosed_) Fail(FailureKind::NoInput, "the terminal has closed");
    int64_t until = deadline;
    if (heldUntil_ != kNoDeadline && (until == kNoDeadline || heldUntil_ < until)) until = heldUntil_;
    if (PollInput(console, until)) Draw(console);
  }
}

void TerminalBackend::Drain(Console& console) {
  TakeIfDue();
  PushTypedAtStart(console);
  PollInput(console, Now());
  FlushHeldKeys(console, Now());
}

void TerminalBackend::Tone(int, double) {
  TerminalSignals::Hold hold;
  beep();
}

void TerminalBackend::Draw(const Console& console) {
  TerminalSignals::Hold hold;
  TakeIfDue();
  if (handedOver_) return;
  if (TooSmall()) {
    ShowNotice();
    return;
  }
  if (notice_) {
    ForgetShown();
    notice_ = false;
  }
  if (!shownValid_) FillBlack(Layout().ShownRows(), kColumns);
  std::string extra;
  bool changed = ApplyPalette(console, extra);
  WriteAll(extra);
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
  WriteAll(extra);
}

// Written past the terminal library in the terminal's own default colours,
// which every terminal shows; everything is drawn anew after it.
void TerminalBackend::ShowNotice() {
  if (notice_) return;
  curs_set(0);
  std::string out;
  AppendCap(out, StringCap("sgr0"));
  if (mode_ != ColorMode::Mono) AppendCap(out, StringCap("op"));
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
  WriteAll(out);
  ForgetTerminal();
  notice_ = true;
}

// After bytes sent past the terminal library: it clears and sends every
// cell and attribute anew with the next update.
void TerminalBackend::ForgetTerminal() {
  ForgetShown();
  clearok(curscr, TRUE);
  werase(stdscr);
}

// Black blanks from fromColumn on in rows above fromRow, and in every row
// from fromRow on (ncurses' own blank has the input box colours).
void TerminalBackend::FillBlack(int fromRow, int fromColumn) {
  cchar_t blank;
  MakeCell(' ', 0x00, blank);
  for (int row = 0; row < LINES; ++row) {
    int column = row < fromRow ? fromColumn : 0;
    if (column < COLS) mvwhline_set(stdscr, row, column, &blank, COLS - column);
  }
}

void TerminalBackend::ForgetShown() {
  shownValid_ = false;
  cursorValid_ = false;
}

bool TerminalBackend::DrawCells(const Console& console) {
  const uint8_t* page = console.Page(0);
  constexpr int kRowBytes = 2 * kColumns;
  bool changed = false;
  TerminalLayout layout = Layout();
  for (int row = 0; row < kRows; ++row) {
    const uint8_t* source = page + row * kRowBytes;
    int shownAt = layout.TerminalRowOf(row + 1);
    if (shownAt == 0) continue;
    if (shownValid_ && std::memcmp(source, shown_.data() + row * kRowBytes, kRowBytes) == 0) continue;
    cchar_t cells[kColumns];
    for (int column = 0; column < kColumns; ++column)
      MakeCell(source[2 * column], source[2 * column + 1], cells[column]);
    mvwadd_wchnstr(stdscr, shownAt - 1, 0, cells, kColumns);
    changed = true;
  }
  std::memcpy(shown_.data(), page, kScreenBytes);
  shownValid_ = true;
  return changed;
}

void TerminalBackend::MakeCell(uint8_t code, uint8_t attribute, cchar_t& cell) const {
  CellLook look = LookOf(mode_, attribute);
  attr_t attrs = A_NORMAL;
  if (look.bold) attrs |= A_BOLD;
  if (look.blink) attrs |= A_BLINK;
  if (look.reverse) attrs |= A_REVERSE;
  const Glyph& glyph = glyphs_[code];
  wchar_t text[2] = {glyph.ch, L'\0'};
  setcchar(&cell, text, attrs | glyph.attrs, static_cast<short>(look.pair), nullptr);
}

bool TerminalBackend::PlaceCursor(const Console& console) {
  const CursorState& c = console.Cursor();
  bool same = cursorValid_ && c.row == cursorShown_.row && c.column == cursorShown_.column &&
              c.visible == cursorShown_.visible;
  wmove(stdscr, Layout().CursorRowOf(c.row) - 1, c.column - 1);
  return !same;
}

void TerminalBackend::ShowCursor(const Console& console, std::string& extra) {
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

bool TerminalBackend::ApplyPalette(const Console& console, std::string& extra) {
  if (paletteValid_ && console.PaletteVersion() == paletteShown_) return false;
  TextColors colors = TextColorsOf(console.Palette());
  bool changed = false;
  if (redefine_) {
    const char* initc = StringCap("initc");
    std::size_t before = extra.size();
    for (int i = 0; i < 16; ++i) {
      if (paletteValid_ && colors[i] == colorsShown_[i]) continue;
      if (osc4_)
        extra += OscColorSet(AnsiSlotOf(i), colors[i]);
      else
        AppendCap(extra, tiparm(initc, AnsiSlotOf(i), ScaleTo1000(colors[i].r), ScaleTo1000(colors[i].g),
                                ScaleTo1000(colors[i].b)));
    }
    if (extra.size() != before) AppendRepaint(extra);
  } else if (mode_ == ColorMode::Xterm256 || mode_ == ColorMode::Direct) {
    SetXtermPairs(colors);
    changed = true;
  }
  colorsShown_ = colors;
  paletteShown_ = console.PaletteVersion();
  paletteValid_ = true;
  return changed;
}

// xterm shows redefined colours only once other output arrives: the cursor
// position it already has makes it repaint and moves nothing.
void TerminalBackend::AppendRepaint(std::string& extra) const {
  const char* cup = StringCap("cup");
  if (cup != nullptr && cursorValid_)
    AppendCap(extra, tiparm(cup, Layout().CursorRowOf(cursorShown_.row) - 1, cursorShown_.column - 1));
}

void TerminalBackend::SetXtermPairs(const TextColors& colors) {
  std::array<int, 16> xterm;
  for (int i = 0; i < 16; ++i)
    xterm[i] = mode_ == ColorMode::Direct ? DirectColorOf(colors[i]) : NearestXterm256(colors[i]);
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      if (paletteValid_ && xterm[fg] == xtermShown_[fg] && xterm[bg] == xtermShown_[bg]) continue;
      int pair = PairOf(mode_, fg, bg);
      if (pair != 0) init_extended_pair(pair, xterm[fg], xterm[bg]);
    }
  int home = kHomeForeground, homeBg = kHomeBackground;
  if (!paletteValid_ || xterm[home] != xtermShown_[home] || xterm[homeBg] != xtermShown_[homeBg])
    assume_default_colors(xterm[home], xterm[homeBg]);
  xtermShown_ = xterm;
}

// Waits until input, a resize, a continue or the time until (kNoDeadline:
// no limit); true after a resize or a continue, which need a drawing.
bool TerminalBackend::PollInput(Console& console, int64_t until) {
  pollfd fds[2] = {{inputClosed_ ? -1 : kInFd, POLLIN, 0}, {signals_.WakeFd(), POLLIN, 0}};
  timespec limit{};
  if (until != kNoDeadline) {
    int64_t left = std::max<int64_t>(0, until - Now());
    limit.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(left % 1'000'000'000);
  }
  int n = ppoll(fds, 2, until == kNoDeadline ? nullptr : &limit, nullptr);
  if (n < 0) {
    if (errno == EINTR) return false;
    FailErrno("cannot wait for the terminal");
  }
  bool woke = fds[1].revents != 0;
  if (woke) HandleResize();
  if (fds[0].revents & POLLNVAL)
    inputClosed_ = true;
  else if (fds[0].revents != 0)
    ReadKeys(console);
  return woke;
}

void TerminalBackend::ReadKeys(Console& console) {
  char buffer[4096];
  ssize_t n = read(kInFd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    inputClosed_ = true;
    heldUntil_ = Now();
    return;
  }
  std::string_view bytes(buffer, static_cast<std::size_t>(n));
  int suspend = signals_.SuspendCharacter();
  std::vector<std::string> keys;
  for (std::size_t at; suspend >= 0 && (at = bytes.find(static_cast<char>(suspend))) != std::string_view::npos;) {
    // The suspend character: the terminal's own modes would stop the program.
    decoder_.Feed(bytes.substr(0, at), keys);
    PushAll(console, keys);
    keys.clear();
    bytes.remove_prefix(at + 1);
    TerminalSignals::Suspend();
  }
  decoder_.Feed(bytes, keys);
  PushAll(console, keys);
  heldUntil_ = decoder_.Pending() ? Now() + escapeWaitNs_ : kNoDeadline;
}

void TerminalBackend::FlushHeldKeys(Console& console, int64_t now) {
  if (heldUntil_ == kNoDeadline || now < heldUntil_) return;
  std::vector<std::string> keys;
  decoder_.Flush(keys);
  PushAll(console, keys);
  heldUntil_ = kNoDeadline;
}

// While the notice hides the screen a key would act on a form that cannot
// be seen: it rings the bell and is dropped; Q ends the program.
void TerminalBackend::PushAll(Console& console, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  if (TooSmall()) {
    for (const std::string& key : keys)
      if (key.size() == 1 && QuitsTheNotice(key[0]))
        Fail(FailureKind::NoInput, "quit at the notice: the terminal has " + std::to_string(COLS) +
                                       " columns and " + std::to_string(LINES) + " rows, wkup needs " +
                                       std::to_string(kLeastColumns) + " and " + std::to_string(kLeastRows));
    TerminalSignals::Hold hold;
    beep();
    return;
  }
  for (const std::string& key : keys) console.PushKey(key);
}

bool TerminalBackend::HandleResize() {
  if (!signals_.TakeResize()) return false;
  TerminalSignals::Hold hold;
  winsize size{};
  if (ioctl(kOutFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  werase(stdscr);
  clearok(curscr, TRUE);
  ForgetShown();
  notice_ = false;
  signals_.SetRestoreBytes(RestoreBytes());
  return true;
}

// The terminal's own colours again: terminfo's way, then the colours it
// answered at the start, where it answered (st 0.8 has a reset in terminfo
// that it ignores).
void TerminalBackend::AppendColorRestore(std::string& out) const {
  if (!redefine_) return;
  if (const char* oc = StringCap("oc")) AppendCap(out, oc);
  if (osc4_)
    for (const std::string& answer : slotAnswers_) out += answer;
}

// What gives the terminal back when a signal ends the program.
std::string TerminalBackend::RestoreBytes() const {
  std::string out;
  AppendCap(out, StringCap("sgr0"));
  if (mode_ != ColorMode::Mono) AppendCap(out, StringCap("op"));
  AppendCap(out, StringCap("Se"));
  if (const char* cup = StringCap("cup")) AppendCap(out, tiparm(cup, LINES - 1, 0));
  AppendCap(out, StringCap("rmkx"));
  if (metaEscape_) out += kMetaEscapeOff;
  AppendCap(out, StringCap("rmcup"));
  AppendCap(out, StringCap("cnorm"));
  AppendColorRestore(out);
  return out;
}

}  // namespace

bool HaveTerminal() { return isatty(kInFd) && isatty(kOutFd); }

std::unique_ptr<ConsoleBackend> MakeTerminalBackend() {
  try {
    return std::make_unique<TerminalBackend>();
  } catch (const Failure& failure) {
    // A type terminfo does not know or that cannot show the screens:
    // nothing is drawn, and the first wait for a key fails with the reason.
    return std::make_unique<NullBackend>(std::string("cannot use the terminal: ") + failure.what());
  }
}

}  // namespace wkup
