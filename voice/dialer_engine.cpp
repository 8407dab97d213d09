#include "voice/dialer_engine.h"

#include <unistd.h>

#include <ctime>

#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/stop_signals.h"

namespace wkup::voice {

namespace {

std::string WaitText(const Settings& settings) {
  int minutes = settings.lateMinutes;
  return "calls wait for it up to late_minutes (" + std::to_string(minutes) +
         (minutes == 1 ? " minute" : " minutes") + ")";
}

}  // namespace

DialerEngine::DialerEngine(std::unique_ptr<CallEngine> engine, std::filesystem::path dataDir,
                           const Settings& settings, std::chrono::milliseconds startRetry)
    : engine_(std::move(engine)), dataDir_(std::move(dataDir)), settings_(settings), startRetry_(startRetry) {
  Publish(DialerState::Engine::NotStarted, "");
}

void DialerEngine::Publish(DialerState::Engine state, const std::string& reason) {
  published_.pid = getpid();
  if (published_.process.empty()) published_.process = ProcessStart(published_.pid);
  published_.engine = state;
  published_.since = std::time(nullptr);
  published_.backend = BackendName(settings_.backend);
  published_.reason = reason;
  published_.droppedPackets = engine_->DroppedPackets();
  PublishDialerState(dataDir_, published_);
}

void DialerEngine::PublishDropped() {
  if (engine_->DroppedPackets() == published_.droppedPackets) return;
  published_.droppedPackets = engine_->DroppedPackets();
  PublishDialerState(dataDir_, published_);
}

bool DialerEngine::Waiting() const {
  return !started_ && !startFailure_.empty() && Clock::now() - failedAt_ < startRetry_;
}

bool DialerEngine::Ready() {
  if (started_) return true;
  if (Waiting()) return false;
  try {
    engine_->Start();
    started_ = true;
    if (!startFailure_.empty()) Report(Priority::Notice, "zfax", "the call engine started");
    startFailure_.clear();
    Publish(DialerState::Engine::Ready, "");
  } catch (const Failure& failure) {
    startFailure_ = failure.what();
    failedAt_ = Clock::now();
    engine_->Stop();
    if (StopSignal() == 0) {
      // Far-end text among it: escaped before the journal.
      if (reported_.insert(startFailure_).second)
        Report(Priority::Error, "zfax",
               EscapeText("cannot start the call engine: " + startFailure_ + "; " + WaitText(settings_)));
      Publish(DialerState::Engine::Failed, startFailure_);
    }
  }
  return started_;
}

std::string DialerEngine::Blocked() const {
  if (Waiting()) return "cannot start the call engine: " + startFailure_;
  return started_ ? engine_->NotReady() : "";
}

void DialerEngine::Watch() {
  if (!started_) return;
  std::string now = engine_->NotReady();
  if (now == notReady_) return;
  if (now.empty()) {
    Report(Priority::Notice, "zfax", "the call engine places calls again");
    Publish(DialerState::Engine::Ready, "");
  } else {
    if (notReady_.empty())
      Report(Priority::Warning, "zfax",
             EscapeText("the call engine places no calls: " + now + "; " + WaitText(settings_)));
    Publish(DialerState::Engine::RegistrationLost, now);
  }
  notReady_ = now;
}

}  // namespace wkup::voice
