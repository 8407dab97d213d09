// How the PC attribute byte and the display palette become terminal
// colours: colour pairs, bold for bright colours on 8-colour terminals,
// nearest xterm colours, redefined colour slots, cursor styles.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace wkup {

// How cells get their colours. Where the terminal can redefine its colour
// slots, Eight and Sixteen show the palette by redefining them.
enum class ColorMode {
  Mono,      // no colours: attributes only
  Eight,     // 8 colours, bright foreground drawn bold
  Sixteen,   // 16 colour slots
  Xterm256,  // 256 colours: nearest cube colour to each palette entry
  Direct,    // direct colours (SGR 38;2 and 48;2): each palette entry exactly
};

struct Rgb6 {
  uint8_t r = 0, g = 0, b = 0;  // 0 to 63
  bool operator==(const Rgb6&) const = default;
};

using TextColors = std::array<Rgb6, 16>;

// The RGB of each of the 16 text colours as the palette shows it.
TextColors TextColorsOf(const std::array<uint8_t, 768>& palette);

// The curses colour number of a PC colour 0 to 7 (red and blue bits swap).
int CursesColorOf(int pcColor);
// The ANSI colour slot of a PC colour 0 to 15: bright colours are 8 to 15.
int AnsiSlotOf(int pcColor);
// The xterm colour 16 to 255 (6×6×6 cube or grey ramp) nearest to a colour.
int NearestXterm256(Rgb6 color);
// The direct colour number (0xRRGGBB) of a colour. Numbers below 8 are the
// terminal's own colours 0 to 7 in direct-colour terminfo, so near-black
// ones become 0x010101.
int DirectColorOf(Rgb6 color);
// The xterm sequence that sets colour slot slot (OSC 4, 8-bit components).
std::string OscColorSet(int slot, Rgb6 color);
// A 6-bit component on curses' scale of 0 to 1000, chosen so that the
// terminal's 8-bit value (terminfo's initc takes 255 * n / 1000) is the
// usual 6-to-8-bit expansion.
int ScaleTo1000(uint8_t component);

// The colour pair that draws foreground fg (0 to 15) on background bg
// (0 to 7). Pair 0, the one ncurses goes back to at the end of every
// update, is 0 on 7, the colours of the input boxes: typing into a box
// then sends little more than the characters.
constexpr int kHomeForeground = 0;
constexpr int kHomeBackground = 7;
int PairOf(ColorMode mode, int fg, int bg);
// Number of pairs the mode needs, pair 0 included.
int PairsNeeded(ColorMode mode);

// The attributes that complete a cell's colour pair: bold for a bright
// foreground where only 8 colours exist, blink for bit 7, reverse for a
// lit background on a terminal without colours.
struct CellLook {
  int pair = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};
CellLook LookOf(ColorMode mode, uint8_t attribute);

// Whether a cursor of these scan lines is drawn as a block (it covers the
// lower half of the cell or more) rather than an underline.
bool CursorIsBlock(int startLine, int stopLine);

}  // namespace wkup
