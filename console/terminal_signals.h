// Signals while the terminal is taken over: a resize and a continue after a
// stop wake the key wait through a self-pipe; SIGINT, SIGTERM, SIGHUP and
// SIGQUIT give the terminal back (fixed restore bytes and the saved tty
// modes) and then take their default action; SIGTSTP gives it back and then
// stops the program.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace wkup {

class TerminalSignals {
 public:
  // Saves the tty modes of ttyFd; the restore bytes go to outFd.
  TerminalSignals(int ttyFd, int outFd);
  ~TerminalSignals();
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // The suspend character of the saved tty modes (Ctrl+Z as a rule), or -1
  // where the terminal has none.
  int SuspendCharacter() const;
  // Stops the program as the suspend character does in the terminal's own
  // modes: SIGTSTP to the process group.
  static void Suspend();

  // Readable after a resize or a continue.
  int WakeFd() const;
  // Empties the self-pipe; true when a resize came.
  bool TakeResize();
  // True once after the program went on from a stop with the terminal
  // given back: the terminal must be taken again and drawn anew.
  bool TakeContinued();
  // The bytes written to the terminal when a terminating signal comes.
  void SetRestoreBytes(std::string_view bytes);
  // While the terminal is handed over to another program the signals leave
  // it alone: it is in the user's modes already.
  void SetHandedOver(bool handedOver);

  // Holds the terminating and stop signals back while the terminal is
  // written, so that the restore bytes never land inside an escape sequence.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    sigset_t previous_;
  };

 private:
  static constexpr int kHandled = 7;
  struct sigaction previous_[kHandled];
};

}  // namespace wkup
