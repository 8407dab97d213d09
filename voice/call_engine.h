// A way of placing calls that the dialer drives: several calls at once,
// each begun without waiting and finished through Poll; and the engine of
// each backend whose calls the dialer places (MakeCallEngine).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice/outcome.h"
#include "voice/settings.h"

namespace wkup::voice {

// One attempt to be placed.
struct CallRequest {
  int id = 0;                     // the dialer's handle for the attempt
  std::string number;             // the order's telephone number, trimmed
  std::filesystem::path message;  // the WAV message to play
  bool acknowledge = false;       // done only when a key is pressed
  int snoozeMinutes = 0;          // offered: 5 ends the call as snoozed; 0: not offered
};

// How an attempt ended. Outcome::Answered means answered (and, with
// acknowledge, a key pressed); NotAcknowledged is reported by the engine
// as Outcome::NoAnswer with detail "not acknowledged".
struct Finished {
  int id = 0;
  CallResult result;
  bool keyPressed = false;  // a DTMF key arrived during the call
  bool snoozed = false;     // ended by the snooze key
};

// Progress of an attempt for a foreground test call ("zfax test").
struct Progress {
  int id = 0;
  std::string step;  // "registering", "registered", "ringing", "answered",
                     // "key 5", "hung up (200 OK)", ...
};

// What happens on a call to the account (with self_service): it arrived
// (and was answered), a key came, what Say began has all been heard, or
// the call ended.
struct CallInEvent {
  enum class Kind { Arrived, Key, Said, Ended };
  Kind kind = Kind::Arrived;
  int id = 0;                 // the engine's handle for the call in
  char key = 0;               // Key
  int said = 0;               // Said: the number Say was given
  std::string number;         // Arrived: the caller's user part as sent, unchecked
  std::string name;           // Arrived: the caller's display name as sent
  bool viaRegistrar = false;  // Arrived: the INVITE came from the registrar's address
};

class CallEngine {
 public:
  virtual ~CallEngine() = default;
  // Prepares the engine (for SIP: starts the user agent, registers the
  // account and waits until the registrar has accepted it). Fails with a reason
  // (wkup::Failure) when no call can be placed at all.
  virtual void Start() = 0;
  // The most calls the engine itself can have in progress at once, where
  // that is fewer than the setting `channels`; nothing where the setting
  // holds.
  virtual std::optional<int> ChannelLimit() const { return std::nullopt; }
  // Begins an attempt; returns at once.
  virtual void Begin(const CallRequest& request) = 0;
  // Waits at most timeout for events; returns the attempts that ended.
  // Steps of progress since the last call are appended to progress when given.
  virtual std::vector<Finished> Poll(std::chrono::milliseconds timeout,
                                     std::vector<Progress>* progress = nullptr) = 0;
  // Ends every call in progress and the engine's threads.
  virtual void Stop() = 0;
  // Until the next WakeOn, Poll also returns, with what has ended so far,
  // as soon as fd is readable (the dialer's watch on its spool: a job came);
  // -1: no such descriptor. Returns false when the engine cannot do this;
  // the dialer then polls it in short slices while a channel is free.
  virtual bool WakeOn(int fd) {
    (void)fd;
    return false;
  }

  // Calls to the account, for engines that answer them: the events since
  // the last call (Poll returns early when there are some).
  virtual std::vector<CallInEvent> TakeCallIns() { return {}; }
  // Plays the prompts (WAV files) one after the other on call in id, in
  // place of what it plays now; a key stops them. Said with number once
  // all are heard; with hangUp, the call then ends.
  virtual void Say(int /*id*/, const std::vector<std::filesystem::path>& /*prompts*/, int /*number*/,
                   bool /*hangUp*/) {}
  virtual void HangUp(int /*id*/) {}
};

using EngineFactory = std::function<std::unique_ptr<CallEngine>(const Settings&)>;

// The program beside zfax that has the SIP engine and runs `zfax dialer`
// and `zfax test`; zfax itself has none.
inline constexpr char kDialerProgramName[] = "zfax-dialer";

// The dialer's engine for settings.backend (voice/backend.h) in this
// library. log: every call answered at once. Fails for sip (the SIP engine
// is in kDialerProgramName only, which hands it in as ZfaxHooks::engine) and
// for a backend whose calls the dialer does not place (asterisk).
std::unique_ptr<CallEngine> MakeCallEngine(const Settings& settings);

}  // namespace wkup::voice
