#include "voice/sip/sip_call.h"

#include <algorithm>
#include <cstring>

namespace wkup::voice::sip {

namespace {

// After the last frame, before the BYE: a telephone's jitter buffer (40 to
// 80 ms as usually set) still plays the last frames meanwhile.
constexpr uint64_t kTailMs = 100;
constexpr uint64_t kProxySilenceMs = 8000;  // no response at all from the registrar as proxy

std::string Pl(const struct pl& text) { return std::string(text.p ? text.p : "", text.l); }

std::string Status(const struct sip_msg* msg) { return std::to_string(msg->scode) + " " + Pl(msg->reason); }

}  // namespace

SipCall::SipCall(UserAgent& ua, std::unique_ptr<DialRequest> dial)
    : ua_(ua),
      dial_(std::move(dial)),
      id_(dial_->request.id),
      media_(ua.Dropped(), [this](const std::string& text) { Note(text); }) {}

SipCall::~SipCall() {
  mem_deref(sess_);  // CANCEL while it rings, BYE once answered
}

bool SipCall::Connect(std::string* reason) {
  const UaConfig& config = ua_.Config();
  media_.Encrypt(ua_.Config().media);
  int err = media_.Open(ua_.Local(), this, OnRtp);
  if (err && !media_.Opened()) {
    *reason = std::string("no RTP port: ") + std::strerror(err);
    return false;
  }
  struct mbuf* offer = nullptr;
  if (!err) err = sdp_encode(&offer, media_.Sdp(), true);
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
    // ring_seconds counts from the first ringing (180, 183): a proxy that
    // fails over to another trunk first does not use up the guest's ring;
    // a call that never rings is given up ring_seconds after its INVITE.
    if (now - (trace_.ringing ? ringingAt_ : dialled_) >= ringMs) {
      trace_.ringTimeout = true;
      std::string after = std::to_string(ua_.Config().ringSeconds) + " s";
      End(trace_.ringing ? "cancelled (rang " + after + ")" : "cancelled (no response in " + after + ")");
    }
    return;
  }
  SendAudio(now);
  // After the last request for a key the line stays up key_wait_seconds.
  bool asks = dial_->request.acknowledge || dial_->request.snoozeMinutes > 0;
  uint64_t waitMs = static_cast<uint64_t>(ua_.Config().keyWaitSeconds) * 1000;
  if (now - answeredAt_ < dial_->audio->Frames() * kFrameMs + (asks ? waitMs : kTailMs)) return;
  End(asks ? "hung up (no key in " + std::to_string(ua_.Config().keyWaitSeconds) + " s)"
           : "hung up (the message ended)");
}

// The frames due by now, one a 20 ms slot of the call's clock; once the
// message has been sent, silence while a key is waited for.
void SipCall::SendAudio(uint64_t now) {
  const size_t total = dial_->audio->Frames();
  const bool asks = dial_->request.acknowledge || dial_->request.snoozeMinutes > 0;
  size_t due = static_cast<size_t>((now - answeredAt_) / kFrameMs + 1);
  if (!asks) due = std::min(due, total);
  for (; sent_ < due; ++sent_)
    trace_.sent |= media_.Send(sent_ < total ? dial_->audio.get() : nullptr, sent_, sent_);
}

void SipCall::Note(const std::string& text) { ua_.Note(Id(), text, true); }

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
  ua_.Step(Id(), "answered");
  if (media_.Usable()) return;
  // Our INVITE carried the offer: a 2xx without a usable answer fails
  // (libre has ACKed it; the BYE goes as the session is released).
  trace_.noAudio = media_.Problem();
  End("hung up (no common audio: " + trace_.noAudio + ")");
}

// Keys count from an answered call with audio to its far end, keysFrom after the answer.
void SipCall::Key(char digit) {
  if (done_ || !trace_.answered || !media_.Usable()) return;
  const uint64_t now = tmr_jiffies();
  if (!keyGate_.Allow(now)) return;
  if (now - answeredAt_ < static_cast<uint64_t>(dial_->request.keysFrom.count())) {
    ua_.Step(Id(), std::string("key ") + digit + " before the request: not taken");
    return;
  }
  trace_.key = true;
  ua_.Step(Id(), std::string("key ") + digit);
  if (dial_->request.snoozeMinutes > 0 && digit == '5') {
    snoozed_ = true;
    End("hung up (snoozed)");
  } else if (dial_->request.acknowledge) {
    End("hung up (key pressed)");
  }
}

void SipCall::End(const std::string& step) {
  if (done_) return;
  done_ = true;
  if (trace_.answered) trace_.seconds = static_cast<int>((tmr_jiffies() - answeredAt_) / 1000);
  if (trace_.answered && !trace_.sent && trace_.noAudio.empty())
    trace_.noAudio = "the call ended before any audio";
  ua_.Step(Id(), step);
  ua_.Post(Finished{Id(), ClassifyCall(trace_, dial_->request.acknowledge, ua_.Config().ringSeconds), trace_.key,
                    snoozed_});
  ua_.Ended(*this);
}

int SipCall::OnOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
  return static_cast<SipCall*>(arg)->media_.Offer(descp, msg);
}

int SipCall::OnAnswer(const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  self->responded_ = true;
  self->media_.Answer(msg);  // an answer without usable audio ends the call once established
  return 0;
}

void SipCall::OnProgress(const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  if (self->done_) return;
  self->responded_ = true;
  if (msg->scode <= 100 || self->trace_.ringing) return;
  self->trace_.ringing = true;
  self->ringingAt_ = tmr_jiffies();
  self->ua_.Step(self->Id(), "ringing");
}

void SipCall::OnEstablished(const struct sip_msg*, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  self->responded_ = true;
  if (!self->done_) self->Answered();
}

void SipCall::OnInfo(struct sip* sip, const struct sip_msg* msg, void* arg) {
  if (char key = InfoRequestKey(sip, msg)) static_cast<SipCall*>(arg)->Key(key);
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

void SipCall::OnRtp(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
  auto* self = static_cast<SipCall*>(arg);
  if (char key = self->media_.Receive(src, hdr, mb)) self->Key(key);
}

}  // namespace wkup::voice::sip
