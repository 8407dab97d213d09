#include "voice/sip/media.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "voice/sip/g711.h"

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

// PCMU, PCMA and events on an SDP media line of port.
int AddOurAudio(struct sdp_session* sdp, uint16_t port, struct sdp_media** media, const char* proto = "RTP/AVP") {
  int err = sdp_media_add(media, sdp, "audio", port, proto);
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

std::string Unreadable(int err) {
  return std::string("the far end's SDP cannot be read (") + std::strerror(err) + ")";
}

struct sa ToSa(const Endpoint& endpoint) {
  struct sa address;
  sa_init(&address, endpoint.family == AF_INET6 ? AF_INET6 : AF_INET);
  if (endpoint.family == AF_INET6)
    std::memcpy(&address.u.in6.sin6_addr, endpoint.address.data(), 16);
  else
    std::memcpy(&address.u.in.sin_addr, endpoint.address.data(), 4);
  sa_set_port(&address, endpoint.port);
  return address;
}

const uint8_t* Silence(bool alaw) {
  static const std::vector<uint8_t> ulaw(kFrameSamples, LinearToUlaw(0));
  static const std::vector<uint8_t> alawSilence(kFrameSamples, LinearToAlaw(0));
  return alaw ? alawSilence.data() : ulaw.data();
}

}  // namespace

int OpenMedia(const struct sa& local, void* arg, rtp_recv_h* receive, struct rtp_sock** rtp,
              struct sdp_session** sdp, struct sdp_media** media, const char* proto) {
  int err = rtp_listen(rtp, IPPROTO_UDP, &local, kRtpLowest, kRtpHighest, false, receive, nullptr, arg);
  if (err) return err;
  err = sdp_session_alloc(sdp, rtp_local(*rtp));
  return err ? err : AddOurAudio(*sdp, sa_port(rtp_local(*rtp)), media, proto);
}

namespace {

bool FirstOfOurSuite(const char*, const char* value, void* arg) {
  auto* found = static_cast<std::optional<SdesCrypto>*>(arg);
  *found = ParseCrypto(value ? value : "");
  return found->has_value();
}

}  // namespace

Endpoint ToEndpoint(const struct sa& address) {
  Endpoint endpoint;
  int family = sa_af(&address);
  if (family == AF_INET) {
    endpoint.family = AF_INET;
    std::memcpy(endpoint.address.data(), &address.u.in.sin_addr, 4);
  } else if (family == AF_INET6) {
    endpoint.family = AF_INET6;
    std::memcpy(endpoint.address.data(), &address.u.in6.sin6_addr, 16);
  }
  endpoint.port = sa_port(&address);
  return endpoint;
}

AudioLine ReadAudioLine(const struct sdp_media* media) {
  AudioLine line;
  const struct list* formats = sdp_media_format_lst(media, false);
  for (struct le* le = formats ? formats->head : nullptr; le; le = le->next) {
    const auto* format = static_cast<const struct sdp_format*>(le->data);
    line.formats.push_back({PayloadTypeOf(format->id ? format->id : ""), format->name ? format->name : "",
                            format->srate, format->ch});
  }
  if (const struct sa* address = sdp_media_raddr(media)) line.address = ToEndpoint(*address);
  // libre's remote direction is ours: SDP_SENDONLY set while the far end receives.
  line.receives = (sdp_media_rdir(media) & SDP_SENDONLY) != 0;
  return line;
}

FarEndAudio ReadFarEndSdp(std::string_view text, bool offer) {
  FarEndAudio audio;
  struct sa local;
  sa_set_str(&local, "127.0.0.1", kRtpLowest);
  struct sdp_session* sdp = nullptr;
  struct sdp_media* media = nullptr;
  struct mbuf* mb = mbuf_alloc(text.size() + 1);
  int err = mb ? sdp_session_alloc(&sdp, &local) : ENOMEM;
  if (!err) err = AddOurAudio(sdp, kRtpLowest, &media);
  if (!err && !offer) {
    struct mbuf* ours = nullptr;
    err = sdp_encode(&ours, sdp, true);
    mem_deref(ours);
  }
  if (!err) {
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    mb->pos = 0;
    int decoded = text.empty() ? EBADMSG : sdp_decode(sdp, mb, offer);
    if (decoded)
      audio.problem = Unreadable(decoded);
    else
      audio = ChooseFarEndAudio(ReadAudioLine(media));
  }
  mem_deref(mb);
  mem_deref(sdp);
  if (err) audio.problem = std::strerror(err);
  return audio;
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

char EventKeys::Take(const struct rtp_header* hdr, struct mbuf* mb, const FarEndAudio& far) {
  if (hdr->pt == far.payloadType || mbuf_get_left(mb) < 4) return 0;
  if (hdr->pt != kTelephoneEvent && hdr->pt != far.eventType) return 0;
  if (seen_ && hdr->ts == last_) return 0;
  seen_ = true;
  last_ = hdr->ts;
  int digit = telev_code2digit(mbuf_buf(mb)[0]);
  return digit > 0 ? static_cast<char>(digit) : 0;
}

MediaLeg::MediaLeg(std::atomic<uint64_t>& dropped, Note note) : dropped_(dropped), note_(std::move(note)) {
  frame_ = mbuf_alloc(RTP_HEADER_SIZE + kFrameSamples);
}

MediaLeg::~MediaLeg() {
  dropped_ += source_.Close();
  srtp_.Stop();
  mem_deref(rtp_);
  mem_deref(sdp_);
  mem_deref(frame_);
}

int MediaLeg::Open(const struct sa& local, void* arg, rtp_recv_h* receive) {
  timestamp_ = rand_u32();
  bool srtp = encryption_ != MediaEncryption::None;
  int err = OpenMedia(local, arg, receive, &rtp_, &sdp_, &media_,
                      encryption_ == MediaEncryption::Srtp ? "RTP/SAVP" : "RTP/AVP");
  if (!err && srtp) {
    ourKey_ = NewSrtpKey();
    // An offer of either profile is answered in its own.
    err = sdp_media_set_alt_protos(media_, 2, "RTP/AVP", "RTP/SAVP");
    if (!err) err = sdp_media_set_lattr(media_, true, "crypto", "%s", CryptoValue("1", ourKey_).c_str());
  }
  return err;
}

bool MediaLeg::TakeCrypto(bool offered) {
  std::optional<SdesCrypto> theirs;
  if (encryption_ != MediaEncryption::None) sdp_media_rattr_apply(media_, "crypto", FirstOfOurSuite, &theirs);
  const char* proto = sdp_media_proto(media_);
  bool savp = proto && std::string(proto) == "RTP/SAVP";
  if (!theirs) {
    if (encryption_ == MediaEncryption::Srtp || (offered && savp)) {
      problem_ = encryption_ == MediaEncryption::None ? "the far end offers SRTP only (media_encryption needs TLS)"
                                                      : "the far end takes no SRTP with " + std::string(kSrtpSuite);
      NoteOnce("srtp", "no common audio: " + problem_);
      return false;
    }
    if (offered) sdp_media_del_lattr(media_, "crypto");
    return true;
  }
  if (offered) sdp_media_set_lattr(media_, true, "crypto", "%s", CryptoValue(theirs->tag, ourKey_).c_str());
  if (int err = srtp_.Start(rtp_, ourKey_, theirs->key)) {
    problem_ = std::string("SRTP cannot start: ") + std::strerror(err);
    NoteOnce("srtp", problem_);
    return false;
  }
  return true;
}

void MediaLeg::NoteOnce(const std::string& kind, const std::string& text) {
  if (noted_.insert(kind).second && note_) note_(text);
}

bool MediaLeg::Take(FarEndAudio audio) {
  if (!audio.usable) {
    problem_ = audio.problem;
    NoteOnce("audio", "no common audio: " + problem_);
    return false;
  }
  if (far_.usable && (audio.address != far_.address || audio.payloadType != far_.payloadType))
    NoteOnce("moved", "the far end moved its audio to " + audio.address.Text() + " (" +
                          (audio.alaw ? "PCMA" : "PCMU") + ")");
  far_ = std::move(audio);
  source_.Expect(far_.address, tmr_jiffies());
  return true;
}

int MediaLeg::Offer(struct mbuf** descp, const struct sip_msg* msg) {
  if (mbuf_get_left(msg->mb) == 0) return sdp_encode(descp, sdp_, true);
  int err = sdp_decode(sdp_, msg->mb, true);
  if (err) {
    problem_ = Unreadable(err);
    NoteOnce("sdp", problem_);
    return err;
  }
  if (!TakeCrypto(true) || !Take(ChooseFarEndAudio(ReadAudioLine(media_)))) return EPROTO;
  return sdp_encode(descp, sdp_, false);
}

bool MediaLeg::Answer(const struct sip_msg* msg) {
  if (mbuf_get_left(msg->mb) == 0) {
    problem_ = msg->req ? "the ACK holds no SDP answer" : "the answer holds no SDP";
    NoteOnce("audio", "no common audio: " + problem_);
    return false;
  }
  int err = sdp_decode(sdp_, msg->mb, false);
  if (err) {
    problem_ = Unreadable(err);
    NoteOnce("sdp", problem_);
    return false;
  }
  return TakeCrypto(false) && Take(ChooseFarEndAudio(ReadAudioLine(media_)));
}

bool MediaLeg::Send(const CallAudio* audio, size_t frame, uint64_t slot) {
  if (!far_.usable) return false;
  if (sentAny_ && slot <= lastSlot_) slot = lastSlot_ + 1;
  bool marker = !sentAny_ || slot != lastSlot_ + 1;
  const uint8_t* samples =
      audio ? (far_.alaw ? audio->alaw : audio->ulaw).data() + frame * kFrameSamples : Silence(far_.alaw);
  frame_->pos = RTP_HEADER_SIZE;
  frame_->end = RTP_HEADER_SIZE;
  mbuf_write_mem(frame_, samples, kFrameSamples);
  frame_->pos = RTP_HEADER_SIZE;
  struct sa to = ToSa(far_.address);
  rtp_send(rtp_, &to, false, marker, static_cast<uint8_t>(far_.payloadType),
           timestamp_ + static_cast<uint32_t>(slot * kFrameSamples), frame_);
  sentAny_ = true;
  lastSlot_ = slot;
  return true;
}

char MediaLeg::Receive(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb) {
  Endpoint from = ToEndpoint(*src);
  RtpSource::Verdict verdict = source_.Take(from, hdr->ssrc, hdr->seq, tmr_jiffies());
  if (verdict.dropped > 0) {
    dropped_ += verdict.dropped;
    NoteOnce("stray",
             "RTP not from the call's far end (" + far_.address.Text() + ") dropped, first from " + from.Text());
  }
  return verdict.taken ? keys_.Take(hdr, mb, far_) : 0;
}

}  // namespace wkup::voice::sip
