// The far end's audio as its SDP describes it, and what the engine sends
// there: PCMU or PCMA, known by payload type 0 and 8 with or without
// a=rtpmap (RFC 3551's static types, which RFC 4566 lets an SDP leave
// unnamed), or by name on a dynamic type; RFC 4733 events by name. When
// nothing can be sent, the reason, which an attempt ends with as
// "no common audio: REASON".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voice/sip/rtp_source.h"

namespace wkup::voice::sip {

// One format of an m= line: its payload type (-1 when the id is not one),
// and what a=rtpmap says of it (nothing without one).
struct SdpFormat {
  int payloadType = -1;
  std::string name;
  uint32_t rate = 0;
  int channels = 0;
};

// The audio line of the far end's SDP, as read.
struct AudioLine {
  std::vector<SdpFormat> formats;  // in the far end's order of preference
  Endpoint address;                // c= and the m= port
  bool receives = true;            // false: a=sendonly or a=inactive
};

struct FarEndAudio {
  bool usable = false;  // a law, and an address that receives
  bool alaw = false;
  int payloadType = -1;
  int eventType = -1;  // RFC 4733 telephone-event's payload type; -1: none named
  Endpoint address;
  std::string problem;  // why not usable
};

// The first format of the far end's that we send, the events it names,
// or the problem.
FarEndAudio ChooseFarEndAudio(const AudioLine& line);

// The payload type of an m= line's format id: digits only, up to 127; -1 otherwise.
int PayloadTypeOf(std::string_view id);

// The far end's audio in SDP text, offered (offer) or answering an offer
// of ours, as the engine reads it through libre; the problem for an SDP
// that cannot be read. For tests and the fuzz target.
FarEndAudio ReadFarEndSdp(std::string_view sdp, bool offer);

}  // namespace wkup::voice::sip
