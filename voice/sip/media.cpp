#include "voice/sip/media.h"

#include <cctype>
#include <string>
#include <vector>

namespace wkup::voice::sip {

namespace {

constexpr uint16_t kRtpLowest = 10000;  // RTP ports the calls bind
constexpr uint16_t kRtpHighest = 60000;
constexpr int kTelephoneEvent = 101;  // the payload type offered for RFC 4733

// The key a SIP INFO body names: "Signal=5" (application/dtmf-relay) or
// "5" (application/dtmf); 0 when none.
char InfoKey(const std::string& body, bool relay) {
  size_t at = 0;
  if (relay) {
    at = body.find("Signal=");
    if (at == std::string::npos) return 0;
    at += 7;
  }
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
  if (at >= body.size()) return 0;
  char key = static_cast<char>(std::toupper(static_cast<unsigned char>(body[at])));
  return std::isdigit(static_cast<unsigned char>(key)) || key == '*' || key == '#' || (key >= 'A' && key <= 'D')
             ? key
             : 0;
}

}  // namespace

int OpenMedia(const struct sa& local, void* arg, rtp_recv_h* receive, struct rtp_sock** rtp,
              struct sdp_session** sdp, struct sdp_media** media) {
  int err = rtp_listen(rtp, IPPROTO_UDP, &local, kRtpLowest, kRtpHighest, false, receive, nullptr, arg);
  if (err) return err;
  err = sdp_session_alloc(sdp, rtp_local(*rtp));
  if (!err) err = sdp_media_add(media, *sdp, "audio", sa_port(rtp_local(*rtp)), "RTP/AVP");
  if (!err)
    err = sdp_format_add(nullptr, *media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
  if (!err)
    err = sdp_format_add(nullptr, *media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
  if (!err)
    err = sdp_format_add(nullptr, *media, false, std::to_string(kTelephoneEvent).c_str(), "telephone-event", 8000,
                         1, nullptr, nullptr, nullptr, false, "0-15");
  if (!err) err = sdp_media_set_lattr(*media, true, "ptime", "%d", kFrameMs);
  return err;
}

void TakeRemote(struct sdp_media* media, RemoteMedia& remote) {
  const struct sdp_format* format = sdp_media_rformat(media, "PCMU");
  remote.alaw = false;
  if (!format) {
    format = sdp_media_rformat(media, "PCMA");
    remote.alaw = true;
  }
  if (!format) return;
  remote.payloadType = format->pt;
  const struct sa* address = sdp_media_raddr(media);
  if (address && sa_isset(address, SA_ALL)) {
    remote.address = *address;
    remote.known = true;
  }
}

void SendFrame(struct rtp_sock* rtp, struct mbuf* frame, const RemoteMedia& remote, const CallAudio& audio,
               size_t index, uint32_t start) {
  if (!remote.known) return;
  const std::vector<uint8_t>& samples = remote.alaw ? audio.alaw : audio.ulaw;
  frame->pos = RTP_HEADER_SIZE;
  frame->end = RTP_HEADER_SIZE;
  mbuf_write_mem(frame, samples.data() + index * kFrameSamples, kFrameSamples);
  frame->pos = RTP_HEADER_SIZE;
  rtp_send(rtp, &remote.address, false, index == 0, static_cast<uint8_t>(remote.payloadType),
           start + static_cast<uint32_t>(index * kFrameSamples), frame);
}

char InfoRequestKey(struct sip* sip, const struct sip_msg* msg) {
  bool relay = msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay");
  if (!relay && !msg_ctype_cmp(&msg->ctyp, "application", "dtmf")) {
    sip_reply(sip, msg, 415, "Unsupported Media Type");
    return 0;
  }
  std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
  sip_reply(sip, msg, 200, "OK");
  return InfoKey(body, relay);
}

char EventKeys::Take(const struct rtp_header* hdr, struct mbuf* mb, struct sdp_media* media) {
  if (hdr->pt == 0 || hdr->pt == 8 || mbuf_get_left(mb) < 4) return 0;
  const struct sdp_format* events = media ? sdp_media_rformat(media, "telephone-event") : nullptr;
  if (hdr->pt != kTelephoneEvent && !(events && hdr->pt == events->pt)) return 0;
  if (seen_ && hdr->ts == last_) return 0;
  seen_ = true;
  last_ = hdr->ts;
  int digit = telev_code2digit(mbuf_buf(mb)[0]);
  return digit > 0 ? static_cast<char>(digit) : 0;
}

MediaLeg::MediaLeg() { frame_ = mbuf_alloc(RTP_HEADER_SIZE + kFrameSamples); }

MediaLeg::~MediaLeg() {
  mem_deref(rtp_);
  mem_deref(sdp_);
  mem_deref(frame_);
}

int MediaLeg::Open(const struct sa& local, void* arg, rtp_recv_h* receive) {
  return OpenMedia(local, arg, receive, &rtp_, &sdp_, &media_);
}

int MediaLeg::Offer(struct mbuf** descp, const struct sip_msg* msg) {
  bool offered = mbuf_get_left(msg->mb) > 0;
  if (offered) {
    int err = sdp_decode(sdp_, msg->mb, true);
    if (err) return err;
    TakeRemote(media_, remote_);
  }
  return sdp_encode(descp, sdp_, !offered);
}

int MediaLeg::Answer(const struct sip_msg* msg) {
  if (mbuf_get_left(msg->mb) == 0) return 0;
  int err = sdp_decode(sdp_, msg->mb, false);
  if (!err) TakeRemote(media_, remote_);
  return err;
}

}  // namespace wkup::voice::sip
