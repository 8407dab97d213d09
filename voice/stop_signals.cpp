#include "voice/stop_signals.h"

#include <signal.h>

#include <algorithm>
#include <string>

#include "base/failure.h"
#include "base/subprocess.h"
#include "base/text.h"

namespace wkup::voice {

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

void RunUnlessStopped(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  Subprocess child(argv);
  const auto deadline = Clock::now() + bound;
  std::string output;
  while (!child.AtEnd() && stopSignal == 0 && Clock::now() < deadline)
    output += child.ReadSome(std::chrono::milliseconds(100));
  if (stopSignal != 0) {
    child.Signal(SIGKILL);
    child.Wait();
    CheckStop();
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  int status = child.WaitBounded(std::max(left, std::chrono::milliseconds(0)));
  if (child.TimedOut())
    Fail(FailureKind::Io, child.Name() + " took longer than " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                              " s");
  if (Succeeded(status)) return;
  std::string reason = child.Name() + " " + DescribeStatus(status);
  std::string last = LastLine(output);
  if (!last.empty()) reason += ": " + last;
  Fail(FailureKind::Io, reason);
}

}  // namespace wkup::voice
