// A way of placing calls that the dialer drives: several calls at once,
// each begun without waiting and finished through Poll; and the engine of
// each backend whose calls the dialer places (MakeCallEngine).
#pragma once

#include <chrono>
#include <cstdint>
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
  // The request for a key and the snooze offer as the dialer made them (in
  // the call's language); empty: the engine speaks acknowledge_text and the
  // snooze offer of its settings itself.
  std::filesystem::path acknowledgePrompt{};
  std::filesystem::path snoozePrompt{};
  int plays = 0;  // times the message and its requests are played; 0: the setting plays
  // A key counts only this long after the answer (a desk call: once its
  // list has been heard); one pressed before is not taken.
  std::chrono::milliseconds keysFrom{0};
};

// How an attempt ended. Outcome::Answered means answered (and, with
// acknowledge, a key pressed); NotAcknowledged is reported by the engine
// as Outcome::NoAnswer with detail "not acknowledged".
struct Finished {
  int id = 0;
  CallResult result;
  bool keyPressed = false;  // a DTMF key arrived during the call
  bool snoozed = false;     // ended by the snooze key
  // An INVITE was sent for the attempt. False: it never left (the account
  // not registered, the engine stopped before it dialled); the dialer
  // does not count it and tries it again once NotReady() is empty.
  bool dialled = true;
};

// Progress of an attempt for a foreground test call ("zfax test").
struct Progress {
  int id = 0;
  std::string step;  // "registering", "registered", "ringing", "answered",
                     // "key 5", "hung up (200 OK)", ...
};

// What happens on a call to the account (with self_service): it arrived
// (and was answered), it was refused before any answer, a key came, what
// Say began has all been heard, or the call ended.
struct CallInEvent {
  enum class Kind { Arrived, Refused, Key, Said, Ended };
  Kind kind = Kind::Arrived;
  int id = 0;           // the engine's handle for the call in (not for Refused)
  char key = 0;         // Key
  int said = 0;         // Said: the number Say was given
  std::string number;   // Arrived: the caller's number, admitted; Refused: the number, when it has one
  std::string name;     // Arrived: the caller's display name as sent
  std::string refusal;  // Refused: why ("not a room number", "busy: 4 calls at once")
  std::string caller;   // Refused: who, for counting refusals: the number, or the address the call came from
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
  // Why no call can leave now, for instance "the registration of sip:… is
  // lost since 18:04:10: 408 Request Timeout"; empty while calls can leave.
  virtual std::string NotReady() const { return ""; }
  // RTP packets dropped since the start because they came from elsewhere
  // than a call's own far end (keys that were not the guest's among them).
  virtual uint64_t DroppedPackets() const { return 0; }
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
// library. Fails for sip (the SIP engine is in kDialerProgramName only,
// which hands it in as ZfaxHooks::engine). For a backend whose calls the
// dialer does not place (log, asterisk), an engine that never starts and
// says why, so that jobs spooled before the backend was changed wait and
// are never taken for placed.
std::unique_ptr<CallEngine> MakeCallEngine(const Settings& settings);

}  // namespace wkup::voice
