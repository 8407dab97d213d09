// Turns the bytes that a terminal sends into PC keys: a one-byte key text
// for a character key, a zero byte and the scan code for an extended key,
// exactly as Console::PushKey takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/key_sequences.h"

namespace wkup {

// A character that has no code page 437 code, or a sequence that names no
// key: an extended key that no screen acts on.
constexpr uint8_t kUnhandledScanCode = 0xFF;

// How long after a lone ESC no further byte must come for it to be the Esc
// key rather than the start of an Alt key or an escape sequence: the
// milliseconds of ESCDELAY as curses programs take it (a number, at most
// 10 s), else 100 ms, long enough for a sequence split by a network hop.
constexpr int64_t kDefaultEscapeWaitNs = 100'000'000;
int64_t EscapeWaitNs(const char* escdelay);

class KeyDecoder {
 public:
  // The most bytes ever held between two calls; a longer escape sequence
  // gives one unhandled key and the rest of it is skipped.
  static constexpr std::size_t kMaxHeld = 32;

  // Escape sequences known beyond the built-in ones of xterm-compatible
  // terminals, tmux, rxvt and the Linux console, for instance those that
  // terminfo gives for the terminal in use; each with its KeyCode. The
  // longest sequence that matches wins, and an extra one wins over a
  // built-in one of the same length. Empty sequences, sequences longer than
  // kMaxHeld and codes outside -255..-1 and 1..255 are ignored.
  explicit KeyDecoder(std::vector<std::pair<std::string, int16_t>> extra = {});

  // Decodes bytes as they arrive; complete keys are appended to keys. Bytes
  // that may begin a longer sequence (a lone ESC, half a UTF-8 character)
  // are held until more bytes come or Flush is called.
  void Feed(std::string_view bytes, std::vector<std::string>& keys);
  // True while the decoder waits for more bytes to decide: bytes are held,
  // the rest of an over-long sequence is being skipped, or a carriage return
  // may yet be followed by the line feed that belongs to it. The caller then
  // calls Flush once no byte has come for a short while.
  bool Pending() const { return !held_.empty() || skipping_ || afterCarriageReturn_; }
  // Ends what is held (called when no byte has come for a short while): a
  // lone ESC becomes the Esc key (27).
  void Flush(std::vector<std::string>& keys);
  // Bytes held now; never more than kMaxHeld.
  std::size_t HeldBytes() const { return held_.size(); }

  // The outcome of decoding at the start of the held bytes: the length of
  // the key's bytes and its KeyCode; length 0 means that more bytes are
  // needed. startSkipping: the key is an over-long sequence cut short.
  struct Step {
    std::size_t length = 0;
    int16_t code = 0;
    bool startSkipping = false;
  };

 private:
  Step DecodeOne(std::string_view bytes, bool flushing) const;
  std::size_t SkipSequenceRest(std::string_view bytes);
  void Decode(bool flushing, std::vector<std::string>& keys);

  KeySequences extra_;
  std::string held_;
  bool skipping_ = false;
  bool afterCarriageReturn_ = false;
};

}  // namespace wkup
