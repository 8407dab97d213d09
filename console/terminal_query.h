// Asks the terminal whether it takes palette changes: an OSC 4 query of
// each of the 16 colour slots, then a request for its device attributes,
// which every terminal of the kind answers, so that one that ignores the
// queries is known without waiting out the bound.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wkup {

// The bytes that ask.
std::string PaletteQuery();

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
  // Bytes that were no answer (keys typed meanwhile), in order; a sequence
  // cut off at the end counts as typed.
  std::string Typed() const { return typed_ + held_; }

 private:
  void TakeHeld();
  std::array<std::string, 16> slots_{};
  std::string typed_;
  std::string held_;
  bool done_ = false;
};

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
