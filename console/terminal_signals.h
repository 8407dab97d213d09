// Signals while the terminal is taken over: a resize wakes the key wait
// through a self-pipe; SIGINT, SIGTERM and SIGHUP give the terminal back
// (fixed restore bytes and the saved tty modes) and then take their default
// action.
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

  // Readable after a resize.
  int WakeFd() const;
  // Empties the self-pipe; true when a resize came.
  bool TakeResize();
  // The bytes written to the terminal when a terminating signal comes.
  void SetRestoreBytes(std::string_view bytes);

  // Holds the terminating signals back while the terminal is written, so
  // that the restore bytes never land inside an escape sequence.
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
  struct sigaction previous_[4];
};

}  // namespace wkup
