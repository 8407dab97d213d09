#include "console/terminal_palette.h"

#define NCURSES_NOMACROS
#include <curses.h>

#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/terminal_output.h"
#include "console/terminal_query.h"

// Last: it defines capability names as macros.
#include <term.h>

namespace wkup {

namespace {

// How long the terminal has to answer whether it takes palette changes; one
// that answers its device attributes is known at once.
constexpr int kAnswerBoundMs = 1000;
// Drawn in direct colours where the terminal shows them but takes no palette.
constexpr const char* kDirectType = "konsole-direct";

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

// The first of TERM's 256- and 16-colour siblings that terminfo knows, or
// empty. They differ from TERM in their colours alone (mlterm, xterm).
std::string SixteenColourSibling() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return {};
  TERMINAL* own = cur_term;
  for (const char* suffix : {"-256color", "-16color"}) {
    std::string name = std::string(term) + suffix;
    int error = 0;
    if (setupterm(name.c_str(), kTerminalOutFd, &error) != OK) continue;
    bool enough = tigetnum("colors") >= 16;
    del_curterm(cur_term);
    set_curterm(own);
    if (enough) return name;
  }
  set_curterm(own);
  return {};
}

}  // namespace

// A terminal with a colour change of its own, the Linux console, is taken
// at terminfo's word. Where it takes none but shows direct colours, the
// direct-colour terminal type draws instead.
PaletteReplies TerminalPalette::Ask() {
  const char* initc = StringCap("initc");
  if (tigetnum("colors") < 8 || (initc != nullptr && std::strncmp(initc, "\x1b]4;", 4) != 0)) return {};
  bool takesChanges = false;
  PaletteReplies replies = AskPalette(kTerminalInFd, kTerminalOutFd, kAnswerBoundMs, takesChanges);
  if (takesChanges) {
    osc4_ = true;
    slotAnswers_ = replies.Slots();
  }
  if (replies.Done() && replies.AllSlots() && tigetnum("colors") < 16) sixteenType_ = SixteenColourSibling();
  if (takesChanges) return replies;
  int error = 0;
  TERMINAL* own = cur_term;
  if (DirectColorsWanted() && setupterm(kDirectType, kTerminalOutFd, &error) == OK) {
    del_curterm(cur_term);
    direct_ = true;
  }
  set_curterm(own);
  return replies;
}

const char* TerminalPalette::DrawingType() const {
  if (direct_) return kDirectType;
  return sixteenType_.empty() ? nullptr : sixteenType_.c_str();
}

void TerminalPalette::SetUp() {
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

bool TerminalPalette::Apply(const Console& console, std::string& extra) {
  if (valid_ && console.PaletteVersion() == versionShown_) return false;
  TextColors colors = TextColorsOf(console.Palette());
  bool changed = false;
  if (redefine_) {
    const char* initc = StringCap("initc");
    for (int i = 0; i < 16; ++i) {
      if (valid_ && colors[i] == colorsShown_[i]) continue;
      if (osc4_)
        extra += OscColorSet(AnsiSlotOf(i), colors[i]);
      else
        AppendCap(extra, tiparm(initc, AnsiSlotOf(i), ScaleTo1000(colors[i].r), ScaleTo1000(colors[i].g),
                                ScaleTo1000(colors[i].b)));
    }
  } else if (mode_ == ColorMode::Xterm256 || mode_ == ColorMode::Direct) {
    SetXtermPairs(colors);
    changed = true;
  }
  colorsShown_ = colors;
  versionShown_ = console.PaletteVersion();
  valid_ = true;
  return changed;
}

void TerminalPalette::SetXtermPairs(const TextColors& colors) {
  std::array<int, 16> xterm;
  for (int i = 0; i < 16; ++i)
    xterm[i] = mode_ == ColorMode::Direct ? DirectColorOf(colors[i]) : NearestXterm256(colors[i]);
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      if (valid_ && xterm[fg] == xtermShown_[fg] && xterm[bg] == xtermShown_[bg]) continue;
      int pair = PairOf(mode_, fg, bg);
      if (pair != 0) init_extended_pair(pair, xterm[fg], xterm[bg]);
    }
  int home = kHomeForeground, homeBg = kHomeBackground;
  if (!valid_ || xterm[home] != xtermShown_[home] || xterm[homeBg] != xtermShown_[homeBg])
    assume_default_colors(xterm[home], xterm[homeBg]);
  xtermShown_ = xterm;
}

// terminfo's way, then the colours the terminal answered at the start,
// where it answered (st 0.8 has a reset in terminfo that it ignores).
void TerminalPalette::AppendRestore(std::string& out) const {
  if (!redefine_) return;
  if (const char* oc = StringCap("oc")) AppendCap(out, oc);
  if (osc4_)
    for (const std::string& answer : slotAnswers_) out += answer;
}

}  // namespace wkup
