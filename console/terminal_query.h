// Asks the terminal whether it takes palette changes and whether it knows
// xterm's "Alt sends Esc" mode: an OSC 4 query of each of the 16 colour
// slots, a DECRQM report of mode 1036, then a request for its device
// attributes, which every terminal of the kind answers, so that one that
// ignores the queries is known without waiting out the bound.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wkup {

// The bytes that ask.
std::string PaletteQuery();

// xterm's metaSendsEscape: Alt+key arrives as ESC and the key rather than
// as a byte above 127.
constexpr int kMetaSendsEscapeMode = 1036;

// What a terminal reported of a DEC private mode (DECRQM): unknown to it,
// set, reset, set for good or reset for good; None where it did not answer.
enum class ModeReport { None, Unknown, Set, Reset, AlwaysSet, AlwaysReset };

// What the terminal answered, taken apart from keys typed meanwhile.
class PaletteReplies {
 public:
  void Feed(std::string_view bytes);
  // The device attributes came: every answer there will be has come.
  bool Done() const { return done_; }
  // Every slot's colour came: the terminal takes palette changes.
  bool AllSlots() const;
  // Slot i's answer as the sequence that sets it again ("ESC ] 4 ; i ; rgb:... BEL").
  const std::array<std::string, 16>& Slots() const { return slots_; }
  // The report of mode kMetaSendsEscapeMode.
  ModeReport MetaSendsEscape() const { return metaSendsEscape_; }
  // Bytes that were no answer (keys typed meanwhile), in order; a sequence
  // cut off at the end counts as typed.
  std::string Typed() const { return typed_ + held_; }

 private:
  void TakeHeld();
  void TakeModeReport(std::string_view answer);
  std::array<std::string, 16> slots_{};
  ModeReport metaSendsEscape_ = ModeReport::None;
  std::string typed_;
  std::string held_;
  bool done_ = false;
};

// What turns a mode on while the program runs and gives it back after.
struct ModeSwitch {
  std::string on, off;
};
// "Alt sends Esc" by the terminal's report of it: turned on where it is
// reset, and given back reset; nothing where it is set already or fixed.
// Where the terminal did not answer or does not know the mode, an xterm by
// its type (xtermByType) gets it all the same, through xterm's save and
// restore of the mode (an emulation that does not know it ignores it).
ModeSwitch MetaSendsEscapeSwitch(ModeReport report, bool xtermByType);

// Whether an answer names the colour rgb:01/02/03 (in 8 or 16 bits a
// component), the one the check sets.
bool AnswersTheCheckColor(std::string_view answer);

// Asks on outFd and reads answers from inFd for at most boundMs a round;
// the tty modes are given back as they were. takesChanges is set when the
// terminal answered for every slot and, after slot 1 was set to the check
// colour, answers that colour for it (konsole answers but ignores a
// change); slot 1 is then set back.
PaletteReplies AskPalette(int inFd, int outFd, int boundMs, bool& takesChanges);

}  // namespace wkup
