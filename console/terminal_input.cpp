#include "console/terminal_input.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/failure.h"
#include "console/keys.h"
#include "console/terminal_layout.h"
#include "console/terminal_output.h"
#include "console/terminal_signals.h"

namespace wkup {

namespace {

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

}  // namespace

int64_t TerminalNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void TerminalInput::Start(std::string_view typed) {
  decoder_ = KeyDecoder(TerminfoKeys());
  decoder_.Feed(typed, typedAtStart_);
  if (decoder_.Pending()) heldUntil_ = TerminalNow() + escapeWaitNs_;
}

int TerminalInput::Fd() const { return closed_ ? -1 : kTerminalInFd; }

void TerminalInput::PushTypedAtStart(Console& console) {
  if (typedAtStart_.empty()) return;
  std::vector<std::string> keys;
  keys.swap(typedAtStart_);
  PushAll(console, keys);
}

void TerminalInput::Read(Console& console, int suspend) {
  char buffer[4096];
  ssize_t n = read(kTerminalInFd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    closed_ = true;
    heldUntil_ = TerminalNow();
    return;
  }
  std::string_view bytes(buffer, static_cast<std::size_t>(n));
  std::vector<std::string> keys;
  for (std::size_t at; suspend >= 0 && (at = bytes.find(static_cast<char>(suspend))) != std::string_view::npos;) {
    // The suspend character: the terminal's own modes would stop the program.
    decoder_.Feed(bytes.substr(0, at), keys);
    PushAll(console, keys);
    keys.clear();
    bytes.remove_prefix(at + 1);
    TerminalSignals::Suspend();
  }
  decoder_.Feed(bytes, keys);
  PushAll(console, keys);
  heldUntil_ = decoder_.Pending() ? TerminalNow() + escapeWaitNs_ : kNoDeadline;
}

void TerminalInput::FlushHeld(Console& console, int64_t now) {
  if (heldUntil_ == kNoDeadline || now < heldUntil_) return;
  std::vector<std::string> keys;
  decoder_.Flush(keys);
  PushAll(console, keys);
  heldUntil_ = kNoDeadline;
}

// While the notice hides the screen a key would act on a form that cannot
// be seen: it rings the bell and is dropped; Q ends the program.
void TerminalInput::PushAll(Console& console, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  if (!TerminalLayout(LINES, COLS).Fits()) {
    for (const std::string& key : keys)
      if (key.size() == 1 && QuitsTheNotice(key[0]))
        Fail(FailureKind::NoInput, "quit at the notice: the terminal has " + std::to_string(COLS) +
                                       " columns and " + std::to_string(LINES) + " rows, wkup needs " +
                                       std::to_string(kLeastColumns) + " and " + std::to_string(kLeastRows));
    TerminalSignals::Hold hold;
    beep();
    return;
  }
  for (const std::string& key : keys) console.PushKey(key);
}

}  // namespace wkup
