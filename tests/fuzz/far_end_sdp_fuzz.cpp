// The far end's SDP on arbitrary bytes, as the SIP engine reads an offer
// or an answer through libre and chooses what to send (voice/sip/far_end.h).
//
// Input: one byte (odd: the bytes are an offer, even: an answer to ours),
// then the SDP.
//
// Checked: no crash; audio is usable exactly when no problem is named;
// usable audio is PCMU or PCMA on payload type 0, 8 or a dynamic type, to
// an address and port that can be sent to; a problem is a short line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "voice/sip/far_end.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "far end SDP invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool offer = (data[0] & 1) != 0;
  std::string_view sdp(reinterpret_cast<const char*>(data + 1), size - 1);
  wkup::voice::sip::FarEndAudio audio = wkup::voice::sip::ReadFarEndSdp(sdp, offer);
  if (audio.usable != audio.problem.empty()) Broken("usable exactly when no problem is named");
  if (audio.usable) {
    int type = audio.payloadType;
    if (!(type == 0 || type == 8 || (type >= 96 && type <= 127))) Broken("a payload type we do not send");
    if (type == 0 && audio.alaw) Broken("payload type 0 sent as PCMA");
    if (type == 8 && !audio.alaw) Broken("payload type 8 sent as PCMU");
    if (!audio.address.Usable()) Broken("usable audio without an address to send to");
  }
  if (audio.problem.size() > 200 || audio.problem.find('\n') != std::string::npos)
    Broken("a problem of one short line");
  if (audio.eventType != -1 && (audio.eventType < 96 || audio.eventType > 127)) Broken("events on a static type");
  return 0;
}
