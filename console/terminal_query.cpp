#include "console/terminal_query.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "console/terminal_output.h"

namespace wkup {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kLongestAnswer = 64;

// The length of a whole answer at the start of bytes, 0 when it is no
// answer, -1 when more bytes are needed to tell.
long AnswerLength(std::string_view bytes) {
  if (bytes.empty() || bytes[0] != kEsc) return 0;
  if (bytes.size() < 2) return -1;
  if (bytes[1] == ']') {  // OSC ... BEL or ST
    for (std::size_t i = 2; i < bytes.size() && i < kLongestAnswer; ++i) {
      if (bytes[i] == '\a') return static_cast<long>(i + 1);
      if (bytes[i] == kEsc)
        return i + 1 < bytes.size() ? (bytes[i + 1] == '\\' ? static_cast<long>(i + 2) : 0) : -1;
    }
    return bytes.size() < kLongestAnswer ? -1 : 0;
  }
  if (bytes[1] == '[') {  // CSI ? digits ; ... c (attributes) or CSI ? digits ; digit $ y (a mode)
    if (bytes.size() < 3) return -1;
    if (bytes[2] != '?') return 0;
    for (std::size_t i = 3; i < bytes.size() && i < kLongestAnswer; ++i) {
      char c = bytes[i];
      if (c == 'c') return static_cast<long>(i + 1);
      if (c == '$') return i + 1 < bytes.size() ? (bytes[i + 1] == 'y' ? static_cast<long>(i + 2) : 0) : -1;
      if (!(c == ';' || (c >= '0' && c <= '9'))) return 0;
    }
    return bytes.size() < kLongestAnswer ? -1 : 0;
  }
  return 0;
}

}  // namespace

std::string PaletteQuery() {
  std::string query;
  for (int slot = 0; slot < 16; ++slot) query += "\x1b]4;" + std::to_string(slot) + ";?\a";
  return query + "\x1b[?" + std::to_string(kMetaSendsEscapeMode) + "$p\x1b[c";
}

void PaletteReplies::Feed(std::string_view bytes) {
  held_.append(bytes);
  TakeHeld();
}

void PaletteReplies::TakeHeld() {
  std::size_t at = 0;
  while (at < held_.size()) {
    std::string_view rest = std::string_view(held_).substr(at);
    if (rest[0] != kEsc) {
      typed_ += rest[0];
      ++at;
      continue;
    }
    long length = AnswerLength(rest);
    if (length < 0) break;
    if (length == 0) {
      typed_ += rest[0];
      ++at;
      continue;
    }
    std::string_view answer = rest.substr(0, static_cast<std::size_t>(length));
    if (answer[1] == '[' && answer.back() == 'y') {
      TakeModeReport(answer);
    } else if (answer[1] == '[') {
      done_ = true;
    } else if (answer.substr(0, 4) == "\x1b]4;") {
      std::size_t semicolon = answer.find(';', 4);
      int slot = -1;
      if (semicolon != std::string_view::npos && semicolon > 4 && semicolon < 7) {
        slot = 0;
        for (std::size_t i = 4; i < semicolon; ++i)
          slot = answer[i] >= '0' && answer[i] <= '9' ? slot * 10 + (answer[i] - '0') : 99;
      }
      if (slot >= 0 && slot < 16 && answer.substr(semicolon + 1, 4) == "rgb:")
        slots_[static_cast<std::size_t>(slot)] = std::string(answer);
    }
    at += static_cast<std::size_t>(length);
  }
  held_.erase(0, at);
}

// "ESC [ ? mode ; state $ y".
void PaletteReplies::TakeModeReport(std::string_view answer) {
  std::string_view body = answer.substr(3, answer.size() - 5);
  std::size_t semicolon = body.find(';');
  if (semicolon == std::string_view::npos || body.substr(0, semicolon) != std::to_string(kMetaSendsEscapeMode))
    return;
  constexpr ModeReport kStates[] = {ModeReport::Unknown, ModeReport::Set, ModeReport::Reset, ModeReport::AlwaysSet,
                                    ModeReport::AlwaysReset};
  std::string_view state = body.substr(semicolon + 1);
  if (state.size() == 1 && state[0] >= '0' && state[0] <= '4') metaSendsEscape_ = kStates[state[0] - '0'];
}

bool PaletteReplies::AllSlots() const {
  for (const std::string& slot : slots_)
    if (slot.empty()) return false;
  return true;
}

namespace {

void ReadAnswers(int inFd, int boundMs, PaletteReplies& replies) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!replies.Done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{inFd, POLLIN, 0};
    int n = poll(&fd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[1024];
    ssize_t got = read(inFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    replies.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

}  // namespace

ModeSwitch MetaSendsEscapeSwitch(ModeReport report, bool xtermByType) {
  const std::string mode = "\x1b[?" + std::to_string(kMetaSendsEscapeMode);
  switch (report) {
    case ModeReport::Reset: return {mode + "h", mode + "l"};
    case ModeReport::None:
    case ModeReport::Unknown:
      if (xtermByType) return {mode + "s" + mode + "h", mode + "l" + mode + "r"};
      return {};
    default: return {};
  }
}

bool AnswersTheCheckColor(std::string_view answer) {
  std::size_t at = answer.find("rgb:");
  if (at == std::string_view::npos) return false;
  std::string_view rest = answer.substr(at + 4);
  const char* expected[] = {"01", "02", "03"};
  for (int i = 0; i < 3; ++i) {
    if (rest.substr(0, 2) != expected[i]) return false;
    std::size_t slash = rest.find_first_of("/\a\x1b");
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

PaletteReplies AskPalette(int inFd, int outFd, int boundMs, bool& takesChanges) {
  takesChanges = false;
  PaletteReplies replies;
  termios saved;
  if (tcgetattr(inFd, &saved) != 0) return replies;
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  tcsetattr(inFd, TCSANOW, &quiet);
  WriteAll(outFd, PaletteQuery());
  ReadAnswers(inFd, boundMs, replies);
  if (replies.Done() && replies.AllSlots()) {
    PaletteReplies check;
    WriteAll(outFd, "\x1b]4;1;rgb:01/02/03\x1b\\\x1b]4;1;?\a\x1b[c");
    ReadAnswers(inFd, boundMs, check);
    takesChanges = AnswersTheCheckColor(check.Slots()[1]);
    WriteAll(outFd, replies.Slots()[1]);
    replies.Feed(check.Typed());
  }
  tcsetattr(inFd, TCSANOW, &saved);
  return replies;
}

}  // namespace wkup
