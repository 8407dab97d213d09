#include "console/terminal_backend.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <langinfo.h>
#include <cerrno>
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
#include "console/terminal_signals.h"

namespace wkup {

namespace {

constexpr int kInFd = 0;
constexpr int kOutFd = 1;
// A lone ESC is the Esc key when no further byte follows within this time.
constexpr int64_t kEscapeWaitNs = 35'000'000;
constexpr const char* kTooSmallNotice = "wkup needs a terminal of at least 80 columns and 25 rows";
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

// Draws in UTF-8: the user's locale when it is one, else C.UTF-8.
void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

wchar_t GlyphOf(uint8_t code) {
  char32_t u = Cp437ToUnicode(code);
  bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
  if (control || wcwidth(static_cast<wchar_t>(u)) != 1) return L' ';
  return static_cast<wchar_t>(u);
}

ColorMode ModeOfTerminal(bool redefine) {
  if (!has_colors()) return ColorMode::Mono;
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
  std::string TextUpToCursor(const Console& console) const;
  void SetUpColors();
  void Draw(const Console& console);
  bool TooSmall() const { return LINES < kRows || COLS < kColumns; }
  void ShowNotice();
  void FillBlack(int fromRow, int fromColumn);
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
  bool HandleResize();
  std::string RestoreBytes() const;

  TerminalSignals signals_{kInFd, kOutFd};
  SCREEN* screen_ = nullptr;
  ColorMode mode_ = ColorMode::Mono;
  bool redefine_ = false;  // the terminal's colour slots follow the palette
  KeyDecoder decoder_;
  int64_t heldUntil_ = kNoDeadline;
  bool inputClosed_ = false;
  std::array<wchar_t, 256> glyphs_{};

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
  UseUtf8Locale();
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) Fail(FailureKind::Io, "cannot use this terminal type");
  raw();
  noecho();
  nonl();
  // Application key mode only, so that keys send their terminfo strings;
  // the bytes are read from the tty and decoded here, never by getch.
  keypad(stdscr, TRUE);
  curs_set(0);
  decoder_ = KeyDecoder(TerminfoKeys());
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
  if (redefine_ && paletteValid_) AppendCap(extra, StringCap("oc"));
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
  // The stop gave the terminal back behind the terminal library's back.
  GiveBack();
  Take();
  return true;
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
    for (int column = 1; column <= kColumns; ++column)
      AppendUtf8(line, static_cast<char32_t>(glyphs_[console.CharAt(row, column)]));
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

void TerminalBackend::SetUpColors() {
  if (!has_colors() || start_color() != OK) return;  // Mono
  redefine_ = can_change_color() && StringCap("initc") != nullptr && StringCap("oc") != nullptr;
  mode_ = ModeOfTerminal(redefine_);
  if (mode_ == ColorMode::Mono) {
    redefine_ = false;
    return;
  }
  if (mode_ == ColorMode::Xterm256) return;  // pairs follow the palette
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
  if (!shownValid_) FillBlack(kRows, kColumns);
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

void TerminalBackend::ShowNotice() {
  if (notice_) return;
  FillBlack(0, 0);
  wattr_set(stdscr, A_NORMAL, static_cast<short>(PairOf(mode_, 7, 0)), nullptr);
  std::string_view text = kTooSmallNotice;
  int row = 0;
  // Word-wrapped to the width there is.
  while (!text.empty() && row < LINES) {
    std::size_t width = static_cast<std::size_t>(COLS);
    std::size_t cut = text.size() <= width ? text.size() : text.rfind(' ', width);
    if (cut == std::string_view::npos || cut == 0) cut = std::min(width, text.size());
    mvwaddnstr(stdscr, row++, 0, text.data(), static_cast<int>(cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  curs_set(0);
  wnoutrefresh(stdscr);
  doupdate();
  ForgetShown();
  notice_ = true;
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
  for (int row = 0; row < kRows; ++row) {
    const uint8_t* source = page + row * kRowBytes;
    if (shownValid_ && std::memcmp(source, shown_.data() + row * kRowBytes, kRowBytes) == 0) continue;
    cchar_t cells[kColumns];
    for (int column = 0; column < kColumns; ++column)
      MakeCell(source[2 * column], source[2 * column + 1], cells[column]);
    mvwadd_wchnstr(stdscr, row, 0, cells, kColumns);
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
  wchar_t text[2] = {glyphs_[code], L'\0'};
  setcchar(&cell, text, attrs, static_cast<short>(look.pair), nullptr);
}

bool TerminalBackend::PlaceCursor(const Console& console) {
  const CursorState& c = console.Cursor();
  bool same = cursorValid_ && c.row == cursorShown_.row && c.column == cursorShown_.column &&
              c.visible == cursorShown_.visible;
  wmove(stdscr, c.row - 1, c.column - 1);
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
      AppendCap(extra, tiparm(initc, AnsiSlotOf(i), ScaleTo1000(colors[i].r), ScaleTo1000(colors[i].g),
                              ScaleTo1000(colors[i].b)));
    }
    if (extra.size() != before) AppendRepaint(extra);
  } else if (mode_ == ColorMode::Xterm256) {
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
  if (cup != nullptr && cursorValid_) AppendCap(extra, tiparm(cup, cursorShown_.row - 1, cursorShown_.column - 1));
}

void TerminalBackend::SetXtermPairs(const TextColors& colors) {
  std::array<int, 16> xterm;
  for (int i = 0; i < 16; ++i) xterm[i] = NearestXterm256(colors[i]);
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      if (paletteValid_ && xterm[fg] == xtermShown_[fg] && xterm[bg] == xtermShown_[bg]) continue;
      int pair = PairOf(mode_, fg, bg);
      if (pair != 0)
        init_pair(static_cast<short>(pair), static_cast<short>(xterm[fg]), static_cast<short>(xterm[bg]));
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
  std::vector<std::string> keys;
  decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), keys);
  PushAll(console, keys);
  heldUntil_ = decoder_.Pending() ? Now() + kEscapeWaitNs : kNoDeadline;
}

void TerminalBackend::FlushHeldKeys(Console& console, int64_t now) {
  if (heldUntil_ == kNoDeadline || now < heldUntil_) return;
  std::vector<std::string> keys;
  decoder_.Flush(keys);
  PushAll(console, keys);
  heldUntil_ = kNoDeadline;
}

// While the notice hides the screen a key would act on a form that cannot
// be seen: it rings the bell and is dropped.
void TerminalBackend::PushAll(Console& console, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  if (TooSmall()) {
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
  if (redefine_) AppendCap(out, StringCap("oc"));
  return out;
}

}  // namespace

bool HaveTerminal() { return isatty(kInFd) && isatty(kOutFd); }

std::unique_ptr<ConsoleBackend> MakeTerminalBackend() {
  try {
    return std::make_unique<TerminalBackend>();
  } catch (const Failure&) {
    // A type terminfo does not know: nothing is drawn, a key wait fails.
    const char* term = std::getenv("TERM");
    return std::make_unique<NullBackend>(std::string("cannot use the terminal: unknown terminal type \"") +
                                         (term ? term : "") + "\"");
  }
}

}  // namespace wkup
