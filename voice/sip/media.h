// What outgoing calls and calls to the account share: the SDP of PCMU,
// PCMA and RFC 4733 events, the far end's codec and address, G.711 frames
// sent as RTP, and keys from SIP INFO and telephone events.
#pragma once

#include "voice/sip/libre.h"

#include <cstdint>
#include <string>

#include "voice/sip/call_audio.h"

namespace wkup::voice::sip {

// The RTP socket on local and an SDP session offering its audio; 0 or an errno.
int OpenMedia(const struct sa& local, void* arg, rtp_recv_h* receive, struct rtp_sock** rtp,
              struct sdp_session** sdp, struct sdp_media** media);

// The far end's choice in media's remote SDP: PCMU when it takes it, else PCMA.
struct RemoteMedia {
  bool known = false;  // an address to send to and a codec
  bool alaw = false;
  int payloadType = 0;
  struct sa address {};
};
void TakeRemote(struct sdp_media* media, RemoteMedia& remote);

// Frame index of audio to remote, with RTP timestamp start + index * 160.
void SendFrame(struct rtp_sock* rtp, struct mbuf* frame, const RemoteMedia& remote, const CallAudio& audio,
               size_t index, uint32_t start);

// Answers a SIP INFO; the key it carries (application/dtmf-relay or
// application/dtmf), or 0.
char InfoRequestKey(struct sip* sip, const struct sip_msg* msg);

// Keys from RFC 4733 events: an event is sent again and again under one
// timestamp, and only the first counts.
class EventKeys {
 public:
  // The key of an RTP packet, or 0.
  char Take(const struct rtp_header* hdr, struct mbuf* mb, struct sdp_media* media);

 private:
  bool seen_ = false;
  uint32_t last_ = 0;
};

// The audio side of one call: its RTP socket, SDP session and frame
// buffer, the far end's choice and its keys. Released after the call's
// session (a member of the call).
class MediaLeg {
 public:
  MediaLeg();
  ~MediaLeg();
  MediaLeg(const MediaLeg&) = delete;
  MediaLeg& operator=(const MediaLeg&) = delete;

  // The RTP socket and the SDP offer; 0 or an errno. Opened() tells
  // whether the socket came.
  int Open(const struct sa& local, void* arg, rtp_recv_h* receive);
  bool Opened() const { return rtp_ != nullptr; }
  struct sdp_session* Sdp() const {
    return sdp_;
  }
  const RemoteMedia& Remote() const { return remote_; }
  // The session's offer and answer handlers: the far end's SDP taken, ours
  // given.
  int Offer(struct mbuf** descp, const struct sip_msg* msg);
  int Answer(const struct sip_msg* msg);
  void Send(const CallAudio& audio, size_t index, uint32_t start) {
    SendFrame(rtp_, frame_, remote_, audio, index, start);
  }
  char Key(const struct rtp_header* hdr, struct mbuf* mb) { return keys_.Take(hdr, mb, media_); }

 private:
  struct rtp_sock* rtp_ = nullptr;
  struct sdp_session* sdp_ = nullptr;
  struct sdp_media* media_ = nullptr;
  struct mbuf* frame_ = nullptr;
  RemoteMedia remote_;
  EventKeys keys_;
};

}  // namespace wkup::voice::sip
