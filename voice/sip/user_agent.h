// The SIP user agent: libre's stack (one transport: UDP, or TLS to the
// registrar; the session socket, the registration) and the calls in
// progress. Calls to the account are admitted or refused here, before
// anything is opened for them. Everything but PostBegin, PostStop and
// PostSay runs in the SIP thread, inside libre's event loop.
#pragma once

#include "voice/sip/libre.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "voice/call_engine.h"
#include "voice/sip/call_audio.h"
#include "voice/sip/mailbox.h"
#include "voice/sip/registration.h"
#include "voice/sip/tls_context.h"
#include "voice/sip/ua_config.h"

namespace wkup::voice::sip {

class SipCall;
class CallIn;

// Prompts for a call in, handed to the SIP thread.
struct SayRequest {
  int id = 0;
  std::shared_ptr<const CallAudio> audio;  // null: hang up
  int number = 0;
  bool hangUp = false;
};

// One attempt handed to the SIP thread.
struct DialRequest {
  CallRequest request;
  std::string uri;
  std::shared_ptr<const CallAudio> audio;
  uint64_t begun = 0;  // ms (tmr_jiffies) when the SIP thread took it
};

class UserAgent {
 public:
  // dropped: where the calls count the RTP packets not of their far end.
  UserAgent(UaConfig config, Mailbox& mailbox, std::atomic<uint64_t>& dropped);
  ~UserAgent();
  UserAgent(const UserAgent&) = delete;
  UserAgent& operator=(const UserAgent&) = delete;

  // The SIP thread: sets up, registers, runs the event loop until stopped
  // (or the start failed).
  void Run();
  // From the engine's thread, while Run runs.
  void PostBegin(std::unique_ptr<DialRequest> dial);
  void PostStop();
  void PostSay(std::unique_ptr<SayRequest> say);

  // For the calls.
  const UaConfig& Config() const { return config_; }
  struct sipsess_sock* Sock() const {
    return sock_;
  }
  const struct sa& Local() const { return local_; }
  void Step(int id, std::string text) { mailbox_.Post(Progress{id, std::move(text)}); }
  // Something wrong with a call's far end (once a call for each kind): to
  // the journal, and with step as a step of the call's progress.
  void Note(int id, const std::string& text, bool step);
  std::atomic<uint64_t>& Dropped() { return dropped_; }
  void Post(Finished done) { mailbox_.Post(std::move(done)); }
  void Ended(SipCall& call);  // the call has posted its Finished
  void Post(CallInEvent event) { mailbox_.Post(std::move(event)); }
  void EndedIn(CallIn& call);  // the call in has posted its end
  // The registrar (as outbound proxy) did not answer the call's INVITE at
  // all: the call waits, uncounted, until the registrar answers again.
  void ProxySilent(SipCall& call);

 private:
  enum class Phase { Starting, Running, Closing };
  bool Setup();
  void Registered(bool ok, const std::string& reason);
  void Begin(std::unique_ptr<DialRequest> dial);
  void DialWaiting();
  // An attempt that ends without an INVITE sent.
  void Finish(const DialRequest& dial, CallResult result);
  // The registration is lost (reason) or, with ok, holds again.
  void Lost(const std::string& reason);
  void Regained();
  void Shutdown();
  void StartTick();
  void Tick();
  void Reap();
  static void OnCommand(int id, void* data, void* arg);
  static void OnTick(void* arg);
  static void OnReap(void* arg);
  static void OnShutdown(void* arg);
  static void OnCloseTimeout(void* arg);
  static void OnTrim(void* arg);
  static void OnExit(void* arg);
  static void OnIncoming(const struct sip_msg* msg, void* arg);
  void Incoming(const struct sip_msg* msg);
  bool FromRegistrar(const struct sip_msg* msg) const;
  void Refuse(const struct sip_msg* msg, uint16_t status, const char* phrase, const std::string& number,
              const std::string& why, bool viaRegistrar);
  void Said(std::unique_ptr<SayRequest> say);

  UaConfig config_;
  Mailbox& mailbox_;
  std::atomic<uint64_t>& dropped_;
  Phase phase_ = Phase::Starting;
  struct sa local_ {};
  std::unique_ptr<TlsContext> tls_;  // with transport = tls; outlives sip_
  struct sip* sip_ = nullptr;
  bool sipExited_ = false;
  struct sipsess_sock* sock_ = nullptr;
  struct mqueue* commands_ = nullptr;  // set and cleared under the mailbox's mutex
  std::unique_ptr<Registration> registration_;
  bool registered_ = false;
  std::time_t lostSince_ = 0;  // when the registration was lost, 0 while it holds
  std::string lostReason_;
  struct tmr tick_ {};
  struct tmr reap_ {};
  struct tmr shutdown_ {};
  struct tmr closeTimeout_ {};
  struct tmr trim_ {};
  std::deque<std::unique_ptr<DialRequest>> waiting_;  // not dialled yet, in order
  std::map<int, std::unique_ptr<SipCall>> calls_;     // dialled, by request id
  std::map<int, std::unique_ptr<CallIn>> callIns_;    // calls to the account, by their id
  int nextCallIn_ = 1;
  struct sa peer_ {};
  bool havePeer_ = false;
};

}  // namespace wkup::voice::sip
