#include "voice/sip/call_in.h"

#include "voice/sip/user_agent.h"

namespace wkup::voice::sip {

namespace {

constexpr uint64_t kLongestCallMs = 300000;  // a call in is ended after 5 minutes
constexpr uint64_t kTailMs = 200;            // after the last frame, before the BYE

}  // namespace

CallIn::CallIn(UserAgent& ua, int id) : ua_(ua), id_(id) {}

CallIn::~CallIn() { mem_deref(sess_); }

int CallIn::Accept(const struct sip_msg* msg) {
  int err = media_.Open(ua_.Local(), this, OnRtp);
  struct mbuf* answer = nullptr;
  if (!err) err = media_.Offer(&answer, msg);
  if (!err && mbuf_get_left(msg->mb) > 0 && !media_.Remote().known) err = EPROTO;
  if (!err)
    err = sipsess_accept(&sess_, ua_.Sock(), msg, 200, "OK", ua_.Config().contactUser.c_str(), "application/sdp",
                         answer, DigestCredentials, const_cast<UaConfig*>(&ua_.Config()), false, OnOffer, OnAnswer,
                         OnEstablished, OnInfo, nullptr, OnClose, this, "");
  mem_deref(answer);
  if (err) return err;
  answeredAt_ = tmr_jiffies();
  timestamp_ = rand_u32();
  return 0;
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
  while (sent_ < due) {
    // One RTP stream across the prompts: timestamps and the marker go on.
    auto start = static_cast<uint32_t>(timestamp_ + (frames_ - sent_) * kFrameSamples);
    media_.Send(*audio_, sent_, start);
    ++sent_;
    ++frames_;
  }
  if (sent_ < total || now - sayStart_ < total * kFrameMs + kTailMs) return;
  audio_.reset();
  CallInEvent said;
  said.kind = CallInEvent::Kind::Said;
  said.id = id_;
  said.said = sayNumber_;
  ua_.Post(said);
  if (hangUpAfter_) End();
}

void CallIn::Key(char key) {
  if (done_) return;
  audio_.reset();  // a key stops the prompt
  CallInEvent event;
  event.kind = CallInEvent::Kind::Key;
  event.id = id_;
  event.key = key;
  ua_.Post(event);
}

void CallIn::End() {
  if (done_) return;
  done_ = true;
  audio_.reset();
  CallInEvent ended;
  ended.kind = CallInEvent::Kind::Ended;
  ended.id = id_;
  ua_.Post(ended);
  ua_.EndedIn(*this);
}

int CallIn::OnOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
  return static_cast<CallIn*>(arg)->media_.Offer(descp, msg);
}

int CallIn::OnAnswer(const struct sip_msg* msg, void* arg) {
  return static_cast<CallIn*>(arg)->media_.Answer(msg);
}

void CallIn::OnEstablished(const struct sip_msg*, void*) {}

void CallIn::OnInfo(struct sip* sip, const struct sip_msg* msg, void* arg) {
  if (char key = InfoRequestKey(sip, msg)) static_cast<CallIn*>(arg)->Key(key);
}

void CallIn::OnClose(int, const struct sip_msg*, void* arg) { static_cast<CallIn*>(arg)->End(); }

void CallIn::OnRtp(const struct sa*, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
  auto* self = static_cast<CallIn*>(arg);
  if (char key = self->media_.Key(hdr, mb)) self->Key(key);
}

}  // namespace wkup::voice::sip
