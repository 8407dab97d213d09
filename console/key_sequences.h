// Byte sequences that stand for keys, matched by prefix: the built-in
// escape sequences of xterm-compatible terminals, tmux, screen, rxvt and
// the Linux console, expanded from the forms they share, and a table for
// them and for those that terminfo gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wkup {

// A table of byte sequences and the keys they stand for.
class KeySequences {
 public:
  struct Sequence {
    std::string bytes;
    int16_t code = 0;
    // For a built-in sequence, the key and modifiers it stands for, so that
    // an Alt prefix (ESC ESC ...) can add Alt; kNoKey for the others.
    uint8_t key = kNoKey;
    uint8_t mods = 0;
  };
  static constexpr uint8_t kNoKey = 0xFF;

  // Of sequences with the same bytes the first one added counts.
  explicit KeySequences(std::vector<Sequence> sequences = {});
  // The longest sequence that begins bytes, or null; longer is set when
  // bytes could still grow into a longer sequence.
  const Sequence* Match(std::string_view bytes, bool& longer) const;

 private:
  std::vector<Sequence> sorted_;
  std::string firstBytes_;
  std::size_t longest_ = 0;
};

// The built-in sequences.
const KeySequences& BuiltInSequences();
// The KeyCode of a built-in sequence after an Alt prefix (ESC ESC ...):
// its key with Alt, or an unhandled key where there is none.
int16_t WithAlt(const KeySequences::Sequence& s);

}  // namespace wkup
