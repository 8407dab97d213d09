#include "voice/sip/call_in.h"

#include "voice/sip/user_agent.h"

namespace wkup::voice::sip {

namespace {

constexpr uint64_t kLongestCallMs = 300000;  // a call in is ended after 5 minutes
constexpr uint64_t kTailMs = 100;            // after the last frame, before the BYE (as for calls out)

}  // namespace

CallIn::CallIn(UserAgent& ua, CallInEvent arrived)
    : ua_(ua),
      arrived_(std::move(arrived)),
      media_(ua.Dropped(), [this](const std::string& text) { ua_.Note(Id(), text, false); }) {}

CallIn::~CallIn() { mem_deref(sess_); }

int CallIn::Accept(const struct sip_msg* msg) {
  media_.Encrypt(ua_.Config().media);
  int err = media_.Open(ua_.Local(), this, OnRtp);
  struct mbuf* description = nullptr;  // our answer, or our offer to an INVITE without SDP
  if (!err) err = media_.Offer(&description, msg);
  if (!err)
    err = sipsess_accept(&sess_, ua_.Sock(), msg, 200, "OK", ua_.Config().contactUser.c_str(), "application/sdp",
                         description, DigestCredentials, const_cast<UaConfig*>(&ua_.Config()), false, OnOffer,
                         OnAnswer, OnEstablished, OnInfo, nullptr, OnClose, this, "");
  mem_deref(description);
  if (err) return err;
  answeredAt_ = tmr_jiffies();
  if (media_.Usable()) Arrive();  // else the ACK brings the answer
  return 0;
}

void CallIn::Arrive() {
  if (told_) return;
  told_ = true;
  ua_.Post(arrived_);
}

void CallIn::Say(std::shared_ptr<const CallAudio> audio, int number, bool hangUp) {
  if (done_) return;
  audio_ = std::move(audio);
  sayStart_ = tmr_jiffies();
  sent_ = 0;
  sayNumber_ = number;
  hangUpAfter_ = hangUp;
}

void CallIn::HangUp() { End(); }

void CallIn::Tick(uint64_t now) {
  if (done_) return;
  if (now - answeredAt_ >= kLongestCallMs) {
    End();
    return;
  }
  if (!audio_) return;
  size_t total = audio_->Frames();
  size_t due = std::min<size_t>(total, (now - sayStart_) / kFrameMs + 1);
  // One RTP stream across the prompts, on the call's clock: a prompt's
  // frames take the slots from its start on, pauses between prompts
  // included (RFC 3550).
  const uint64_t first = (sayStart_ - answeredAt_) / kFrameMs;
  for (; sent_ < due; ++sent_) media_.Send(audio_.get(), sent_, first + sent_);
  if (sent_ < total || now - sayStart_ < total * kFrameMs + kTailMs) return;
  audio_.reset();
  CallInEvent said;
  said.kind = CallInEvent::Kind::Said;
  said.id = Id();
  said.said = sayNumber_;
  ua_.Post(said);
  if (hangUpAfter_) End();
}

void CallIn::Key(char key) {
  if (done_ || !told_ || !keyGate_.Allow(tmr_jiffies())) return;
  audio_.reset();  // a key stops the prompt
  CallInEvent event;
  event.kind = CallInEvent::Kind::Key;
  event.id = Id();
  event.key = key;
  ua_.Post(event);
}

void CallIn::End() {
  if (done_) return;
  done_ = true;
  audio_.reset();
  if (told_) {
    CallInEvent ended;
    ended.kind = CallInEvent::Kind::Ended;
    ended.id = Id();
    ua_.Post(ended);
  }
  ua_.EndedIn(*this);
}

int CallIn::OnOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
  return static_cast<CallIn*>(arg)->media_.Offer(descp, msg);
}

// The ACK of a 200 that carried our offer: without a usable answer the
// call ends (BYE).
int CallIn::OnAnswer(const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<CallIn*>(arg);
  bool usable = self->media_.Answer(msg);
  if (self->told_) return 0;  // a later answer: the audio kept as it was
  if (usable)
    self->Arrive();
  else
    self->End();
  return 0;
}

void CallIn::OnEstablished(const struct sip_msg*, void*) {}

void CallIn::OnInfo(struct sip* sip, const struct sip_msg* msg, void* arg) {
  if (char key = InfoRequestKey(sip, msg)) static_cast<CallIn*>(arg)->Key(key);
}

void CallIn::OnClose(int, const struct sip_msg*, void* arg) { static_cast<CallIn*>(arg)->End(); }

void CallIn::OnRtp(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
  auto* self = static_cast<CallIn*>(arg);
  if (char key = self->media_.Receive(src, hdr, mb)) self->Key(key);
}

}  // namespace wkup::voice::sip
