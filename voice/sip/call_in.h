// One call to the account: answered at once, with an SDP answer of PCMU
// or PCMA to the caller's offer (refused with 488 when it has no audio we
// send), or, for an INVITE without SDP, our offer in the 200 and the
// caller's answer from the ACK (a BYE when that gives none); prompts
// played as RTP paced at 20 ms on the call's clock until a key stops
// them, keys by RFC 4733 events of the caller's own RTP and by SIP INFO
// in the dialog reported, BYE when told or at a bound. The dialogue hears
// of the call (Arrived) once audio can reach the caller. Lives in the SIP
// thread.
#pragma once

#include "voice/sip/libre.h"

#include <cstdint>
#include <memory>
#include <string>

#include "voice/call_engine.h"
#include "voice/sip/call_audio.h"
#include "voice/sip/media.h"

namespace wkup::voice::sip {

class UserAgent;

class CallIn {
 public:
  // arrived: what the dialogue is told once the call has audio.
  CallIn(UserAgent& ua, CallInEvent arrived);
  ~CallIn();  // BYE while the call lasts
  CallIn(const CallIn&) = delete;
  CallIn& operator=(const CallIn&) = delete;

  // Answers the INVITE msg; 0, or the errno of why it cannot (it is then
  // refused: EPROTO for an offer it cannot take).
  int Accept(const struct sip_msg* msg);
  // Plays audio in place of what plays now; Said with number at its end.
  void Say(std::shared_ptr<const CallAudio> audio, int number, bool hangUp);
  void HangUp();
  void Tick(uint64_t now);
  bool Done() const { return done_; }
  int Id() const { return arrived_.id; }

 private:
  void Key(char key);
  void End();
  // Tells the dialogue of the call, once: its audio can go.
  void Arrive();
  static int OnOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg);
  static int OnAnswer(const struct sip_msg* msg, void* arg);
  static void OnEstablished(const struct sip_msg* msg, void* arg);
  static void OnInfo(struct sip* sip, const struct sip_msg* msg, void* arg);
  static void OnClose(int err, const struct sip_msg* msg, void* arg);
  static void OnRtp(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg);

  UserAgent& ua_;
  CallInEvent arrived_;
  bool told_ = false;  // Arrived posted
  struct sipsess* sess_ = nullptr;
  MediaLeg media_;  // after sess_: released once the session is
  KeyGate keyGate_;
  uint64_t answeredAt_ = 0;                 // the start of the call's clock
  std::shared_ptr<const CallAudio> audio_;  // playing, or null
  uint64_t sayStart_ = 0;
  size_t sent_ = 0;
  int sayNumber_ = 0;
  bool hangUpAfter_ = false;
  bool done_ = false;
};

}  // namespace wkup::voice::sip
