// What happened to one call, and the outcome the dialer logs for it.
// Reasons hold the far end's text as it came (a reason phrase): every
// writer escapes what it writes (calls.log, zfax test, on_missed, the
// failure line of zfax).
#pragma once

#include <string>

#include "voice/outcome.h"

namespace wkup::voice::sip {

// What the engine saw of one call.
struct CallTrace {
  bool ringing = false;      // a provisional response (180, 183) came
  bool answered = false;     // the call was established
  bool sent = false;         // audio went to the far end's address from its SDP
  std::string noAudio;       // answered, why no audio went ("the answer holds no SDP")
  bool key = false;          // a key arrived (RFC 4733 or SIP INFO)
  bool ringTimeout = false;  // ended by the engine at ring_seconds
  std::string reason;        // the final SIP status ("486 Busy Here") or a local reason
  int seconds = 0;           // from answer to end
};

// The outcome of a call: answered when audio went to the far end (with
// acknowledge, only with a key; without one "no answer (not
// acknowledged)"), answered without it "failed (no common audio: ...)";
// busy (486, 600); no answer (rang out, 408, 480, 487); failed (any other
// status or reason).
CallResult ClassifyCall(const CallTrace& trace, bool acknowledge, int ringSeconds);

}  // namespace wkup::voice::sip
