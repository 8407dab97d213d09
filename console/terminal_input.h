// Keys from the terminal: the bytes read from the tty and decoded with
// terminfo's key strings, a lone ESC held for the escape delay, the suspend
// character, the keys typed while the terminal was asked; while the
// terminal is too small, keys ring the bell and are dropped.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"

namespace wkup {

// The terminal backend's clock: the monotonic clock in nanoseconds.
int64_t TerminalNow();

class TerminalInput {
 public:
  // With the terminal library set up: keys are decoded with terminfo's key
  // strings from now on. typed: the bytes typed while the terminal was
  // asked, whose keys come with PushTypedAtStart.
  void Start(std::string_view typed);

  // The descriptor to wait on, -1 once the input has closed.
  int Fd() const;
  bool Closed() const { return closed_; }
  void Close() { closed_ = true; }
  // When held bytes are taken as keys (a lone ESC is the Esc key), or
  // kNoDeadline.
  int64_t HeldUntil() const { return heldUntil_; }

  // Pushes the keys typed while the terminal was asked, once.
  void PushTypedAtStart(Console& console);
  // Reads what the terminal sent and pushes its keys; the suspend
  // character (suspend, or -1 for none) stops the program where it stands.
  void Read(Console& console, int suspend);
  // Pushes the held bytes as keys once now is past HeldUntil.
  void FlushHeld(Console& console, int64_t now);

 private:
  void PushAll(Console& console, const std::vector<std::string>& keys);

  std::vector<std::string> typedAtStart_;
  KeyDecoder decoder_;
  int64_t heldUntil_ = kNoDeadline;
  int64_t escapeWaitNs_ = EscapeWaitNs(std::getenv("ESCDELAY"));
  bool closed_ = false;
};

}  // namespace wkup
