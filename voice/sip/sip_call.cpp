#include "voice/sip/sip_call.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace wkup::voice::sip {

namespace {

constexpr uint16_t kRtpLowest = 10000;  // RTP ports the calls bind
constexpr uint16_t kRtpHighest = 60000;
constexpr uint64_t kTailMs = 200;           // after the last frame, before the BYE
constexpr int kTelephoneEvent = 101;        // the payload type offered for RFC 4733
constexpr uint64_t kProxySilenceMs = 8000;  // no response at all from the registrar as proxy

std::string Pl(const struct pl& text) { return std::string(text.p ? text.p : "", text.l); }

std::string Status(const struct sip_msg* msg) { return std::to_string(msg->scode) + " " + Pl(msg->reason); }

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

SipCall::SipCall(UserAgent& ua, std::unique_ptr<DialRequest> dial)
    : ua_(ua), dial_(std::move(dial)), id_(dial_->request.id) {
  frame_ = mbuf_alloc(RTP_HEADER_SIZE + kFrameSamples);
}

SipCall::~SipCall() {
  mem_deref(sess_);  // CANCEL while it rings, BYE once answered
  mem_deref(rtp_);
  mem_deref(sdp_);
  mem_deref(frame_);
}

bool SipCall::Connect(std::string* reason) {
  const UaConfig& config = ua_.Config();
  int err = rtp_listen(&rtp_, IPPROTO_UDP, &ua_.Local(), kRtpLowest, kRtpHighest, false, OnRtp, nullptr, this);
  if (err) {
    *reason = std::string("no RTP port: ") + std::strerror(err);
    return false;
  }
  err = sdp_session_alloc(&sdp_, rtp_local(rtp_));
  if (!err) err = sdp_media_add(&media_, sdp_, "audio", sa_port(rtp_local(rtp_)), "RTP/AVP");
  if (!err)
    err = sdp_format_add(nullptr, media_, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
  if (!err)
    err = sdp_format_add(nullptr, media_, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
  if (!err)
    err = sdp_format_add(nullptr, media_, false, std::to_string(kTelephoneEvent).c_str(), "telephone-event", 8000,
                         1, nullptr, nullptr, nullptr, false, "0-15");
  if (!err) err = sdp_media_set_lattr(media_, true, "ptime", "%d", kFrameMs);
  struct mbuf* offer = nullptr;
  if (!err) err = sdp_encode(&offer, sdp_, true);
  if (!err) {
    const char* routev[] = {config.route.c_str()};
    err = sipsess_connect(&sess_, ua_.Sock(), dial_->uri.c_str(),
                          config.fromName.empty() ? nullptr : config.fromName.c_str(), config.fromUri.c_str(),
                          config.contactUser.c_str(), routev, config.route.empty() ? 0 : 1, "application/sdp",
                          offer, DigestCredentials, const_cast<UaConfig*>(&config), false, OnOffer, OnAnswer,
                          OnProgress, OnEstablished, OnInfo, nullptr, OnClose, this, "");
  }
  mem_deref(offer);
  if (err) {
    *reason = std::string("cannot send the INVITE: ") + std::strerror(err);
    return false;
  }
  dialled_ = tmr_jiffies();
  ua_.Step(Id(), "dialling " + dial_->uri);
  return true;
}

void SipCall::Tick(uint64_t now) {
  if (done_) return;
  if (!trace_.answered) {
    // Not a word from the registrar (as proxy) in 8 s, or before the call
    // would ring out: it is away, and the call waits for it.
    uint64_t ringMs = static_cast<uint64_t>(ua_.Config().ringSeconds) * 1000;
    if (!responded_ && !ua_.Config().registrar.empty() && now - dialled_ >= std::min(kProxySilenceMs, ringMs)) {
      ua_.ProxySilent(*this);
      return;
    }
    if (now - dialled_ >= static_cast<uint64_t>(ua_.Config().ringSeconds) * 1000) {
      trace_.ringTimeout = true;
      std::string after = std::to_string(ua_.Config().ringSeconds) + " s";
      End(trace_.ringing ? "cancelled (rang " + after + ")" : "cancelled (no response in " + after + ")");
    }
    return;
  }
  size_t total = dial_->audio->Frames();
  size_t due = std::min<size_t>(total, (now - answeredAt_) / kFrameMs + 1);
  while (sent_ < due) SendFrame();
  if (sent_ >= total && now - answeredAt_ >= total * kFrameMs + kTailMs) End("hung up (the message ended)");
}

void SipCall::Abort(const std::string& reason) {
  if (done_) return;
  ua_.Step(Id(), "hung up (" + reason + ")");
  ua_.Post(Finished{Id(), {Outcome::Failed, reason}, trace_.key});
  done_ = true;
}

std::unique_ptr<DialRequest> SipCall::TakeBack() {
  done_ = true;
  return std::move(dial_);
}

void SipCall::Answered() {
  if (trace_.answered || done_) return;
  trace_.answered = true;
  answeredAt_ = tmr_jiffies();
  timestamp_ = rand_u32();
  ua_.Step(Id(), "answered");
}

void SipCall::Key(char digit) {
  if (done_) return;
  trace_.key = true;
  ua_.Step(Id(), std::string("key ") + digit);
  if (dial_->request.acknowledge) End("hung up (key pressed)");
}

void SipCall::End(const std::string& step) {
  if (done_) return;
  done_ = true;
  if (trace_.answered) trace_.seconds = static_cast<int>((tmr_jiffies() - answeredAt_) / 1000);
  ua_.Step(Id(), step);
  ua_.Post(Finished{Id(), ClassifyCall(trace_, dial_->request.acknowledge, ua_.Config().ringSeconds), trace_.key});
  ua_.Ended(*this);
}

// The codec and the address of the far end's answer: PCMU when it takes
// it, else PCMA.
void SipCall::TakeRemote() {
  const struct sdp_format* format = sdp_media_rformat(media_, "PCMU");
  alaw_ = false;
  if (!format) {
    format = sdp_media_rformat(media_, "PCMA");
    alaw_ = true;
  }
  if (!format) return;
  payloadType_ = format->pt;
  const struct sa* address = sdp_media_raddr(media_);
  if (address && sa_isset(address, SA_ALL)) {
    remote_ = *address;
    haveRemote_ = true;
  }
}

void SipCall::SendFrame() {
  size_t index = sent_++;
  if (!haveRemote_) return;
  const std::vector<uint8_t>& samples = alaw_ ? dial_->audio->alaw : dial_->audio->ulaw;
  frame_->pos = RTP_HEADER_SIZE;
  frame_->end = RTP_HEADER_SIZE;
  mbuf_write_mem(frame_, samples.data() + index * kFrameSamples, kFrameSamples);
  frame_->pos = RTP_HEADER_SIZE;
  rtp_send(rtp_, &remote_, false, index == 0, static_cast<uint8_t>(payloadType_),
           timestamp_ + static_cast<uint32_t>(index * kFrameSamples), frame_);
}

int SipCall::OnOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  bool offered = mbuf_get_left(msg->mb) > 0;
  if (offered) {
    int err = sdp_decode(self->sdp_, msg->mb, true);
    if (err) return err;
    self->TakeRemote();
  }
  return sdp_encode(descp, self->sdp_, !offered);
}

int SipCall::OnAnswer(const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  self->responded_ = true;
  if (mbuf_get_left(msg->mb) == 0) return 0;
  int err = sdp_decode(self->sdp_, msg->mb, false);
  if (!err) self->TakeRemote();
  return err;
}

void SipCall::OnProgress(const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  if (self->done_) return;
  self->responded_ = true;
  if (msg->scode <= 100 || self->trace_.ringing) return;
  self->trace_.ringing = true;
  self->ua_.Step(self->Id(), "ringing");
}

void SipCall::OnEstablished(const struct sip_msg*, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  self->responded_ = true;
  if (!self->done_) self->Answered();
}

void SipCall::OnInfo(struct sip* sip, const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  bool relay = msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay");
  if (!relay && !msg_ctype_cmp(&msg->ctyp, "application", "dtmf")) {
    sip_reply(sip, msg, 415, "Unsupported Media Type");
    return;
  }
  std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
  sip_reply(sip, msg, 200, "OK");
  if (char key = InfoKey(body, relay)) self->Key(key);
}

void SipCall::OnClose(int err, const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  if (self->done_) return;
  if (!msg && !self->responded_ && !self->ua_.Config().registrar.empty()) {
    self->ua_.ProxySilent(*self);  // the registrar could not be reached at all
    return;
  }
  if (msg && !msg->req && msg->scode >= 300)
    self->trace_.reason = Status(msg);
  else if (msg && msg->req)
    self->trace_.reason = "BYE from the far end";
  else if (err)
    self->trace_.reason = std::strerror(err);
  self->End("hung up (" + (self->trace_.reason.empty() ? std::string("closed") : self->trace_.reason) + ")");
}

void SipCall::OnRtp(const struct sa*, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  if (hdr->pt == 0 || hdr->pt == 8 || mbuf_get_left(mb) < 4) return;
  const struct sdp_format* events = self->media_ ? sdp_media_rformat(self->media_, "telephone-event") : nullptr;
  if (hdr->pt != kTelephoneEvent && !(events && hdr->pt == events->pt)) return;
  // An event is sent again and again under one timestamp: the first counts.
  if (self->lastEventSeen_ && hdr->ts == self->lastEvent_) return;
  self->lastEventSeen_ = true;
  self->lastEvent_ = hdr->ts;
  int digit = telev_code2digit(mbuf_buf(mb)[0]);
  if (digit > 0) self->Key(static_cast<char>(digit));
}

}  // namespace wkup::voice::sip
