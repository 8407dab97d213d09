#include "base/stop_signals.h"

#include <signal.h>

#include <string>

#include "base/failure.h"

namespace wkup {

namespace {

volatile sig_atomic_t stopSignal = 0;

void NoteStop(int signal) { stopSignal = signal; }

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

int StopSignal() { return stopSignal; }

void CheckStop() {
  if (stopSignal != 0) Fail(FailureKind::Io, "stopped by signal " + std::to_string(stopSignal));
}

}  // namespace wkup
