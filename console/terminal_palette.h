// How the terminal shows the display palette: asked at the start whether it
// takes palette changes; its colour mode and colour pairs set up; each
// change of the palette sent as redefined colour slots or as pairs of the
// nearest or direct colours; the terminal's own colours given back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/terminal_colors.h"
#include "console/terminal_query.h"

namespace wkup {

class Console;

class TerminalPalette {
 public:
  // With terminfo's entry set up and before the terminal library takes the
  // terminal: whether the terminal takes palette changes, asked where
  // terminfo's colour change is xterm's. Returns what it answered, with the
  // bytes typed meanwhile (empty where it was not asked).
  PaletteReplies Ask();
  // The terminal type to draw with: where the terminal answered for its 16
  // colour slots but terminfo gives fewer colours, TERM's 256- or 16-colour
  // sibling, so that colours 8 to 15 are drawn as themselves rather than
  // bold; the direct-colour type where the terminal takes no palette
  // changes but shows direct colours; otherwise nullptr (TERM's).
  const char* DrawingType() const;
  // After the terminal library's set-up: the mode and its colour pairs.
  void SetUp();
  ColorMode Mode() const { return mode_; }

  // Sends what changed in the console's palette: redefined slots are
  // appended to extra; true when colour pairs changed, which the next
  // update of the terminal library shows.
  bool Apply(const Console& console, std::string& extra);
  // Whether a palette was sent since the last Forget.
  bool Shown() const { return valid_; }
  // The next Apply sends the whole palette.
  void Forget() { valid_ = false; }
  // Appends what gives the terminal its own colours again.
  void AppendRestore(std::string& out) const;

 private:
  void SetXtermPairs(const TextColors& colors);

  ColorMode mode_ = ColorMode::Mono;
  bool redefine_ = false;    // the terminal's colour slots follow the palette
  bool osc4_ = false;        // ... set with OSC 4; the terminal's answers set them back
  bool direct_ = false;      // the screen is the direct-colour one
  std::string sixteenType_;  // the sibling drawn with, or empty
  std::array<std::string, 16> slotAnswers_{};
  uint64_t versionShown_ = 0;
  bool valid_ = false;
  TextColors colorsShown_{};
  std::array<int, 16> xtermShown_{};
};

}  // namespace wkup
