#include "console/terminal_backend.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <langinfo.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/failure.h"
#include "console/null_backend.h"
#include "console/terminal_input.h"
#include "console/terminal_output.h"
#include "console/terminal_palette.h"
#include "console/terminal_query.h"
#include "console/terminal_screen.h"
#include "console/terminal_signals.h"

// Last: it defines capability names as macros.
#include <term.h>

namespace wkup {

namespace {

bool XtermLike() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strncmp(term, "xterm", 5) == 0;
}

// Characters in the user's locale, as curses programs take it.
void UseUserLocale() { std::setlocale(LC_CTYPE, ""); }

// Why a terminal type cannot show the screens, or empty.
std::string UnusableBecause() {
  const char* term = std::getenv("TERM");
  std::string name = std::string("the terminal type \"") + (term ? term : "") + "\"";
  if (StringCap("cup") == nullptr) return name + " cannot move the cursor";
  if (tigetnum("colors") < 8 && StringCap("rev") == nullptr)
    return name + " shows neither colours nor reverse video";
  return {};
}

// The terminal taken over, given back for a command, a stop or the end,
// and taken again; the waits for keys, a resize and a continue.
class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend();
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  int64_t Now() override { return TerminalNow(); }
  void Wait(Console& console, int64_t deadline, WaitFor what) override;
  void Drain(Console& console) override;
  void Show(Console& console) override { Draw(console); }
  void Tone(int frequency, double ticks) override;
  bool Monochrome() override { return palette_.Mode() == ColorMode::Mono; }
  void HandOver() override;
  void TakeBack() override { retake_ = handedOver_; }
  void KeepOnScreen(Console& console) override;

 private:
  void GiveBack();
  bool TakeIfDue();
  void Take();
  void Resume();
  void Draw(const Console& console);
  bool PollInput(Console& console, int64_t until);
  bool HandleResize();
  void AppendClear(std::string& out) const;
  std::string RestoreBytes() const;

  TerminalSignals signals_{kTerminalInFd, kTerminalOutFd};
  SCREEN* curses_ = nullptr;  // the terminal library's screen
  TerminalPalette palette_;
  TerminalScreen screen_{palette_};
  TerminalInput input_;

  ModeSwitch metaEscape_;  // Alt+key as ESC and the key, not as a byte above 127
  bool handedOver_ = false;
  bool retake_ = false;  // taken again with the next drawing
  std::string kept_;     // written on the user's screen at the end
};

TerminalBackend::TerminalBackend() {
  UseUserLocale();
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The terminal's description first, to ask the terminal before the
  // terminal library takes it.
  int error = 0;
  if (setupterm(nullptr, kTerminalOutFd, &error) != OK) {
    const char* term = std::getenv("TERM");
    Fail(FailureKind::Io, std::string("unknown terminal type \"") + (term ? term : "") + "\"");
  }
  std::string reason = UnusableBecause();
  PaletteReplies replies;
  if (reason.empty()) replies = palette_.Ask();
  metaEscape_ = MetaSendsEscapeSwitch(replies.MetaSendsEscape(), XtermLike());
  del_curterm(cur_term);
  if (!reason.empty()) Fail(FailureKind::Io, reason);
  curses_ = newterm(palette_.DrawingType(), stdout, stdin);
  if (curses_ == nullptr) Fail(FailureKind::Io, "cannot set up the terminal");
  raw();
  noecho();
  nonl();
  // Application key mode only, so that keys send their terminfo strings;
  // the bytes are read from the tty and decoded here, never by getch.
  keypad(stdscr, TRUE);
  curs_set(0);
  input_.Start(replies.Typed());
  screen_.SetUp(utf8);
  palette_.SetUp();
  werase(stdscr);
  WriteAll(kTerminalOutFd, metaEscape_.on);
  signals_.SetRestoreBytes(RestoreBytes());
}

TerminalBackend::~TerminalBackend() {
  if (!handedOver_) GiveBack();
  WriteAll(kTerminalOutFd, kept_);
  delscreen(curses_);
}

// The terminal as it was before the program: its modes, colours, cursor
// style and normal screen; the screen cleared first, so that where there is
// no alternate screen the shell goes on below no picture.
void TerminalBackend::GiveBack() {
  TerminalSignals::Hold hold;
  std::string extra;
  AppendClear(extra);
  screen_.AppendStyleRestore(extra);
  if (palette_.Shown()) palette_.AppendRestore(extra);
  extra += metaEscape_.off;
  WriteAll(kTerminalOutFd, extra);
  keypad(stdscr, FALSE);
  endwin();
  extra.clear();
  AppendCap(extra, StringCap("cnorm"));
  WriteAll(kTerminalOutFd, extra);
  signals_.SetHandedOver(true);
  handedOver_ = true;
  retake_ = false;
}

void TerminalBackend::HandOver() {
  if (handedOver_) {
    retake_ = false;  // not taken again yet: still the user's
    return;
  }
  GiveBack();
}

// Takes the terminal again when it was given back and is due to be taken,
// or after a stop; true when it was.
bool TerminalBackend::TakeIfDue() {
  if (handedOver_) {
    if (!retake_) return false;
    Take();
    return true;
  }
  if (!signals_.TakeContinued()) return false;
  Resume();
  return true;
}

// After a stop, which gave the terminal back behind the terminal library's
// back: program modes, the alternate screen and keypad mode again, without
// leaving the alternate screen a second time (that would put the shell's
// cursor back where the program was first started).
void TerminalBackend::Resume() {
  TerminalSignals::Hold hold;
  reset_prog_mode();
  std::string out;
  AppendCap(out, StringCap("smcup"));
  AppendCap(out, StringCap("smkx"));
  out += metaEscape_.on;
  WriteAll(kTerminalOutFd, out);
  curs_set(1);  // as the stop left it
  clearok(curscr, TRUE);
  screen_.Forget();
  palette_.Forget();
  screen_.ForgetCursorStyle();
}

// Program modes, the alternate screen and keypad mode again; everything
// (cells, palette, cursor and its style) is sent anew by the next drawing.
void TerminalBackend::Take() {
  TerminalSignals::Hold hold;
  keypad(stdscr, TRUE);
  clearok(curscr, TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  WriteAll(kTerminalOutFd, metaEscape_.on);
  screen_.Forget();
  palette_.Forget();
  screen_.ForgetCursorStyle();
  handedOver_ = retake_ = false;
  signals_.SetHandedOver(false);
}

void TerminalBackend::KeepOnScreen(Console& console) {
  Draw(console);
  kept_ = screen_.TextUpToCursor(console);
}

void TerminalBackend::Wait(Console& console, int64_t deadline, WaitFor what) {
  uint64_t presses = console.KeyPresses();
  Draw(console);
  input_.PushTypedAtStart(console);
  bool forKey = what == WaitFor::Key;
  if (forKey && console.QueuedKeys() > 0) return;
  for (;;) {
    int64_t now = Now();
    input_.FlushHeld(console, now);
    if (console.KeyPresses() != presses) return;
    if (deadline != kNoDeadline && now >= deadline) return;
    if (forKey && input_.Closed()) Fail(FailureKind::NoInput, "the terminal has closed");
    int64_t until = deadline;
    int64_t heldUntil = input_.HeldUntil();
    if (heldUntil != kNoDeadline && (until == kNoDeadline || heldUntil < until)) until = heldUntil;
    if (PollInput(console, until)) Draw(console);
  }
}

void TerminalBackend::Drain(Console& console) {
  TakeIfDue();
  input_.PushTypedAtStart(console);
  PollInput(console, Now());
  input_.FlushHeld(console, Now());
}

void TerminalBackend::Tone(int, double) {
  TerminalSignals::Hold hold;
  beep();
}

void TerminalBackend::Draw(const Console& console) {
  TerminalSignals::Hold hold;
  TakeIfDue();
  if (handedOver_) return;
  screen_.Draw(console);
}

// Waits until input, a resize, a continue or the time until (kNoDeadline:
// no limit); true after a resize or a continue, which need a drawing.
bool TerminalBackend::PollInput(Console& console, int64_t until) {
  pollfd fds[2] = {{input_.Fd(), POLLIN, 0}, {signals_.WakeFd(), POLLIN, 0}};
  timespec limit{};
  if (until != kNoDeadline) {
    int64_t left = std::max<int64_t>(0, until - Now());
    limit.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(left % 1'000'000'000);
  }
  int n = ppoll(fds, 2, until == kNoDeadline ? nullptr : &limit, nullptr);
  if (n < 0) {
    if (errno == EINTR) return false;
    FailErrno("cannot wait for the terminal");
  }
  bool woke = fds[1].revents != 0;
  if (woke) HandleResize();
  if (fds[0].revents & POLLNVAL)
    input_.Close();
  else if (fds[0].revents != 0)
    input_.Read(console, signals_.SuspendCharacter());
  return woke;
}

bool TerminalBackend::HandleResize() {
  if (!signals_.TakeResize()) return false;
  TerminalSignals::Hold hold;
  winsize size{};
  if (ioctl(kTerminalOutFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  werase(stdscr);
  clearok(curscr, TRUE);
  screen_.Forget();
  signals_.SetRestoreBytes(RestoreBytes());
  return true;
}

// The screen blank in the terminal's own colours: where leaving the
// alternate screen brings the user's lines back this does not show; where
// there is none (GNU screen's default, the Linux console), no picture is
// left under the shell.
void TerminalBackend::AppendClear(std::string& out) const {
  AppendCap(out, StringCap("sgr0"));
  if (palette_.Mode() != ColorMode::Mono) AppendCap(out, StringCap("op"));
  AppendCap(out, StringCap("clear"));
}

// What gives the terminal back when a signal ends or stops the program.
std::string TerminalBackend::RestoreBytes() const {
  std::string out;
  AppendClear(out);
  AppendCap(out, StringCap("Se"));
  if (const char* cup = StringCap("cup")) AppendCap(out, tiparm(cup, LINES - 1, 0));
  AppendCap(out, StringCap("rmkx"));
  out += metaEscape_.off;
  AppendCap(out, StringCap("rmcup"));
  AppendCap(out, StringCap("cnorm"));
  palette_.AppendRestore(out);
  return out;
}

}  // namespace

bool HaveTerminal() { return isatty(kTerminalInFd) && isatty(kTerminalOutFd); }

std::unique_ptr<ConsoleBackend> MakeTerminalBackend() {
  try {
    return std::make_unique<TerminalBackend>();
  } catch (const Failure& failure) {
    // A type terminfo does not know or that cannot show the screens:
    // nothing is drawn, and the first wait for a key fails with the reason.
    return std::make_unique<NullBackend>(std::string("cannot use the terminal: ") + failure.what());
  }
}

}  // namespace wkup
