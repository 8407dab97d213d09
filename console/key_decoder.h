// Turns the bytes that a terminal sends into PC keys: a one-byte key text
// for a character key, a zero byte and the scan code for an extended key,
// exactly as Console::PushKey takes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wkup {

// A character that has no code page 437 code, or a sequence that names no
// key: an extended key that no screen acts on.
constexpr uint8_t kUnhandledScanCode = 0xFF;

class KeyDecoder {
 public:
  // Escape sequences known beyond the built-in ones of xterm-compatible
  // terminals, tmux and the Linux console, for instance those that terminfo
  // gives for the terminal in use; each with its KeyCode.
  explicit KeyDecoder(std::vector<std::pair<std::string, int16_t>> extra = {});

  // Decodes bytes as they arrive; complete keys are appended to keys. Bytes
  // that may begin a longer sequence (a lone ESC, half a UTF-8 character)
  // are held until more bytes come or Flush is called.
  void Feed(std::string_view bytes, std::vector<std::string>& keys);
  // True while bytes are held.
  bool Pending() const { return !held_.empty(); }
  // Ends what is held (called when no byte has come for a short while): a
  // lone ESC becomes the Esc key (27).
  void Flush(std::vector<std::string>& keys);

 private:
  std::vector<std::pair<std::string, int16_t>> sequences_;
  std::string held_;
};

}  // namespace wkup
