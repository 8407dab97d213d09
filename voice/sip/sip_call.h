// One outgoing call: its SIP session (INVITE with an SDP offer of PCMU
// and PCMA, CANCEL when it rings out, BYE at the end), its RTP socket
// (the message paced at 20 ms once answered, then, when a key is asked
// for, silence for key_wait_seconds; keys as RFC 4733 events of the far
// end's own RTP) and keys by SIP INFO in its dialog. Our INVITE carries
// the offer (RFC 3264): a 2xx without a usable answer is ACKed and ended
// with a BYE as "failed (no common audio: ...)". Lives in the SIP thread.
#pragma once

#include "voice/sip/libre.h"

#include <cstdint>
#include <memory>
#include <string>

#include "voice/sip/call_outcome.h"
#include "voice/sip/media.h"
#include "voice/sip/user_agent.h"

namespace wkup::voice::sip {

class SipCall {
 public:
  SipCall(UserAgent& ua, std::unique_ptr<DialRequest> dial);
  ~SipCall();  // ends the session (CANCEL or BYE) and closes the RTP socket
  SipCall(const SipCall&) = delete;
  SipCall& operator=(const SipCall&) = delete;

  // Sends the INVITE; false (with the reason) when it cannot be sent.
  bool Connect(std::string* reason);
  // Every 20 ms: the frames due, and the ends by time.
  void Tick(uint64_t now);
  // Ends the call now as stopped by the engine.
  void Abort(const std::string& reason);
  bool Done() const { return done_; }
  // Ends the call without an outcome and gives its request back, to be
  // dialled again.
  std::unique_ptr<DialRequest> TakeBack();
  int Id() const { return id_; }

 private:
  void Answered();
  void Key(char digit);
  void End(const std::string& step);
  void SendAudio(uint64_t now);
  void Note(const std::string& text);
  static int OnOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg);
  static int OnAnswer(const struct sip_msg* msg, void* arg);
  static void OnProgress(const struct sip_msg* msg, void* arg);
  static void OnEstablished(const struct sip_msg* msg, void* arg);
  static void OnInfo(struct sip* sip, const struct sip_msg* msg, void* arg);
  static void OnClose(int err, const struct sip_msg* msg, void* arg);
  static void OnRtp(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg);

  UserAgent& ua_;
  std::unique_ptr<DialRequest> dial_;  // given back by TakeBack
  int id_;
  struct sipsess* sess_ = nullptr;
  MediaLeg media_;  // after sess_: released once the session is
  CallTrace trace_;
  KeyGate keyGate_;
  uint64_t dialled_ = 0;  // ms, tmr_jiffies
  uint64_t ringingAt_ = 0;  // the first provisional response above 100
  uint64_t answeredAt_ = 0;
  size_t sent_ = 0;  // 20 ms slots sent since the answer: the message's frames, then silence
  bool snoozed_ = false;
  bool responded_ = false;  // any response to the INVITE reached us
  bool done_ = false;
};

}  // namespace wkup::voice::sip
