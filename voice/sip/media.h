// What outgoing calls and calls to the account share: the SDP of PCMU,
// PCMA and RFC 4733 events, the far end's audio (far_end.h), G.711 frames
// sent as RTP on the call's clock, and keys from SIP INFO and from
// telephone events of the far end's own RTP (rtp_source.h).
#pragma once

#include "voice/sip/libre.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "voice/sip/call_audio.h"
#include "voice/sip/far_end.h"
#include "voice/sip/rtp_source.h"
#include "voice/sip/srtp_sdes.h"
#include "voice/settings.h"

namespace wkup::voice::sip {

// The RTP socket on local and an SDP session offering its audio on proto
// (RTP/AVP, or RTP/SAVP for SRTP only); 0 or an errno.
int OpenMedia(const struct sa& local, void* arg, rtp_recv_h* receive, struct rtp_sock** rtp,
              struct sdp_session** sdp, struct sdp_media** media, const char* proto = "RTP/AVP");

// The far end's audio line of media's remote SDP, as libre decoded it.
AudioLine ReadAudioLine(const struct sdp_media* media);
Endpoint ToEndpoint(const struct sa& address);

// Answers a SIP INFO; the key it carries (application/dtmf-relay or
// application/dtmf), or 0.
char InfoRequestKey(struct sip* sip, const struct sip_msg* msg);

// Keys from RFC 4733 events: an event is sent again and again under one
// timestamp, and only the first counts.
class EventKeys {
 public:
  // The key of an RTP packet of the far end's, or 0.
  char Take(const struct rtp_header* hdr, struct mbuf* mb, const FarEndAudio& far);

 private:
  bool seen_ = false;
  uint32_t last_ = 0;
};

// The audio side of one call: its RTP socket, SDP session and frame
// buffer, the far end's audio and its keys. Released after the call's
// session (a member of the call). What goes wrong with the far end's
// media is told to note once a call for each kind.
class MediaLeg {
 public:
  using Note = std::function<void(const std::string&)>;
  // dropped: where RTP packets not of the far end are counted.
  MediaLeg(std::atomic<uint64_t>& dropped, Note note);
  ~MediaLeg();
  MediaLeg(const MediaLeg&) = delete;
  MediaLeg& operator=(const MediaLeg&) = delete;

  // SRTP (SDES) for the call, set before Open: offered (Optional) or
  // required (Srtp), and taken where the far end's SDP has our suite.
  void Encrypt(MediaEncryption mode) { encryption_ = mode; }
  bool Encrypted() const { return srtp_.Active(); }
  // The RTP socket and the SDP offer; 0 or an errno. Opened() tells
  // whether the socket came.
  int Open(const struct sa& local, void* arg, rtp_recv_h* receive);
  bool Opened() const { return rtp_ != nullptr; }
  struct sdp_session* Sdp() const {
    return sdp_;
  }
  // Whether audio goes to the far end, and where and how.
  bool Usable() const { return far_.usable; }
  const FarEndAudio& Far() const { return far_; }
  // Why the far end's descriptions gave no usable audio so far.
  const std::string& Problem() const { return problem_; }

  // The session's offer handler: the far end's offer in msg (an INVITE, a
  // re-INVITE) taken when usable and answered in *descp; otherwise an
  // error (libre refuses the request with 488) and the audio kept as it
  // was. Without SDP in msg, our offer.
  int Offer(struct mbuf** descp, const struct sip_msg* msg);
  // The far end's answer in msg (a 2xx, an ACK), taken when usable; false,
  // with Problem(), when it gives no usable audio (the audio kept as it was).
  bool Answer(const struct sip_msg* msg);

  // Frame `frame` of audio (silence when null) in 20 ms slot `slot` of the
  // call's clock: the RTP timestamp follows the slot, the marker is set on
  // the first packet after a pause. False when nothing went (no far end).
  bool Send(const CallAudio* audio, size_t frame, uint64_t slot);
  // The key of an RTP packet from the far end, or 0; packets of any other
  // source are dropped and counted.
  char Receive(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb);

 private:
  // Takes audio when usable; else the problem.
  bool Take(FarEndAudio audio);
  // The far end's SRTP key from its SDP (its offer: our answer's crypto
  // set to match), SRTP started with it; or plain RTP where the settings
  // allow; false, with the problem, where not.
  bool TakeCrypto(bool offered);
  void NoteOnce(const std::string& kind, const std::string& text);

  std::atomic<uint64_t>& dropped_;
  Note note_;
  std::set<std::string> noted_;
  struct rtp_sock* rtp_ = nullptr;
  struct sdp_session* sdp_ = nullptr;
  struct sdp_media* media_ = nullptr;
  struct mbuf* frame_ = nullptr;
  FarEndAudio far_;
  std::string problem_;
  RtpSource source_;
  EventKeys keys_;
  MediaEncryption encryption_ = MediaEncryption::None;
  SrtpKey ourKey_{};
  SrtpLeg srtp_;            // stopped before rtp_ is released
  uint32_t timestamp_ = 0;  // of slot 0
  bool sentAny_ = false;
  uint64_t lastSlot_ = 0;
};

}  // namespace wkup::voice::sip
