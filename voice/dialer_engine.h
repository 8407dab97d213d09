// The dialer's call engine and what it says of itself: started when first
// needed, and again startRetry after a start failed; whether calls can
// leave through it now (CallEngine::NotReady) published in dialer.state
// and the journal — one warning when they stop, one line when they leave
// again.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "voice/call_engine.h"
#include "voice/dialer_state.h"
#include "voice/settings.h"

namespace wkup::voice {

class DialerEngine {
 public:
  using Clock = std::chrono::steady_clock;

  DialerEngine(std::unique_ptr<CallEngine> engine, std::filesystem::path dataDir, const Settings& settings,
               std::chrono::milliseconds startRetry);

  CallEngine& operator*() const { return *engine_; }
  CallEngine* operator->() const { return engine_.get(); }

  // Starts the engine unless it is started or a start failed less than
  // startRetry ago; returns whether it is started.
  bool Ready();
  bool Started() const { return started_; }
  // A start failed less than startRetry ago.
  bool Waiting() const;
  // When the next start is tried, after one that failed.
  Clock::time_point RetryAt() const { return failedAt_ + startRetry_; }
  // Why the last start failed, "" when none did.
  const std::string& StartFailure() const { return startFailure_; }
  // Why no call can leave now, without starting anything: a start failed
  // within startRetry, or the engine's NotReady(); "" when calls may go.
  std::string Blocked() const;
  // Looks at NotReady() and publishes a change.
  void Watch();
  // Publishes the engine's count of RTP packets not from a call's far end,
  // when it grew.
  void PublishDropped();
  void Stop() { engine_->Stop(); }

 private:
  void Publish(DialerState::Engine state, const std::string& reason);

  std::unique_ptr<CallEngine> engine_;
  std::filesystem::path dataDir_;
  const Settings& settings_;
  std::chrono::milliseconds startRetry_;
  bool started_ = false;
  std::string startFailure_;
  Clock::time_point failedAt_;
  std::string notReady_;  // what NotReady() said at the last Watch
  DialerState published_;
  std::set<std::string> reported_;
};

}  // namespace wkup::voice
