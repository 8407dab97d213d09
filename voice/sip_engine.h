// The SIP engine: one baresip, driven through its control interface,
// placing up to settings.channels calls at once from one account (one
// registration, kept refreshed by baresip; a user agent without
// registration for each call in progress).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "voice/call_engine.h"
#include "voice/settings.h"

namespace wkup::voice {

std::unique_ptr<CallEngine> MakeSipEngine(const Settings& settings);

// text with every appearance of secret replaced by "****".
std::string MaskSecret(std::string text, const std::string& secret);

// What baresip reported about one call.
struct CallTrace {
  bool ringing = false;      // CALL_RINGING or CALL_PROGRESS
  bool answered = false;     // CALL_ESTABLISHED
  bool key = false;          // a DTMF key arrived
  bool ringTimeout = false;  // hung up by the engine at ring_seconds
  std::string reason;        // CALL_CLOSED's reason, a SIP status or a local one
  int seconds = 0;           // from answer to end
};

// The outcome of a call: answered (with acknowledge, only with a key;
// without one "no answer (not acknowledged)"); busy (486, 600); no answer
// (rang out, 408, 480, 487); failed (any other status or reason).
CallResult ClassifyCall(const CallTrace& trace, bool acknowledge, int ringSeconds);

// baresip's "config": no sound card, its control interface on
// 127.0.0.1:controlPort.
std::string BaresipConfig(const Settings& settings, int controlPort);
// The account for baresip: silence as the audio source until a call's own
// message takes over once it is answered; registering at the registrar
// (when there is one) or not.
std::string BaresipAccount(const Settings& settings, const std::filesystem::path& silence,
                           bool registering = true);

}  // namespace wkup::voice
