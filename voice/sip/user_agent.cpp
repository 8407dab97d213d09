#include "voice/sip/user_agent.h"

#include <malloc.h>

#define DEBUG_MODULE "zfax"  // re_dbg.h wants them; this file prints nothing through it
#define DEBUG_LEVEL 0
#include <re_dbg.h>

#include <algorithm>
#include <cstring>

#include "voice/admission.h"
#include "base/escape.h"
#include "base/journal.h"
#include "base/local_time.h"
#include "voice/sip/call_in.h"
#include "voice/sip/sip_call.h"

namespace wkup::voice::sip {

namespace {

constexpr uint64_t kCloseMs = 3000;   // for BYEs, CANCELs and the unregistration at the end
constexpr uint64_t kRelogMs = 60000;  // an attempt waits this long from its start for a lost registration
// The stack's tables (transactions, sessions): sized for a busy minute's
// calls and their transactions kept 64 T1 (32 s) after them.
constexpr uint32_t kTableSize = 1024;
constexpr uint64_t kTrimAfterMs = 64 * SIP_T1 + 2000;  // the last transactions of calls gone
constexpr int kBegin = 1;
constexpr int kStop = 2;
constexpr int kSay = 3;
constexpr char kStopped[] = "the engine was stopped";

}  // namespace

UserAgent::UserAgent(UaConfig config, Mailbox& mailbox, std::atomic<uint64_t>& dropped)
    : config_(std::move(config)), mailbox_(mailbox), dropped_(dropped) {
  for (struct tmr* timer : {&tick_, &reap_, &shutdown_, &closeTimeout_, &trim_}) tmr_init(timer);
}

UserAgent::~UserAgent() = default;

void UserAgent::Run() {
  int err = libre_init();
  if (err) {
    mailbox_.SetFailure(std::string("cannot start the SIP stack: ") + std::strerror(err));
    mailbox_.SetEnded();
    return;
  }
  // libre's warnings (a line for each undecodable packet a stranger sends
  // to our ports) stay out of standard error and the journal.
  dbg_init(DBG_ERR, DBG_NONE);
  if (Setup()) re_main(nullptr);
  for (struct tmr* timer : {&tick_, &reap_, &shutdown_, &closeTimeout_, &trim_}) tmr_cancel(timer);
  calls_.clear();
  callIns_.clear();
  waiting_.clear();
  registration_.reset();
  mem_deref(sock_);
  sock_ = nullptr;
  if (sip_ && phase_ != Phase::Closing) {
    sip_close(sip_, true);
    mem_deref(sip_);
  } else if (sip_) {
    // sip_close(sip_, false) gave our reference away; the exit handler
    // gives one back once the last transaction has ended.
    if (!sipExited_) sip_close(sip_, true);
    if (sipExited_) mem_deref(sip_);
  }
  sip_ = nullptr;
  tls_.reset();
  {
    std::lock_guard<std::mutex> lock(mailbox_.mutex);
    mem_deref(commands_);
    commands_ = nullptr;
  }
  libre_close();
  mailbox_.SetEnded();
}

bool UserAgent::Setup() {
  int err = sa_set_str(&local_, config_.localAddress.c_str(), 0);
  if (err) {
    mailbox_.SetFailure("not an address to send from: " + config_.localAddress);
    return false;
  }
  havePeer_ = !config_.peer.empty() && sa_decode(&peer_, config_.peer.c_str(), config_.peer.size()) == 0;
  err = sip_alloc(&sip_, nullptr, kTableSize, kTableSize, 32, "wkup zfax", OnExit, this);
  if (!err && config_.tls) {
    tls_ = std::make_unique<TlsContext>();
    std::string problem = tls_->Make(config_);
    if (!problem.empty()) {
      mailbox_.SetFailure(problem);
      return false;
    }
  }
  if (!err) {
    err = config_.tls ? sip_transp_add(sip_, SIP_TRANSP_TLS, &local_, tls_->Tls())
                      : sip_transp_add(sip_, SIP_TRANSP_UDP, &local_);
    if (err) {
      mailbox_.SetFailure("cannot open a SIP socket on " + config_.localAddress + ": " + std::strerror(err));
      return false;
    }
  }
  if (!err) err = sipsess_listen(&sock_, sip_, kTableSize, OnIncoming, this);
  if (!err) {
    std::lock_guard<std::mutex> lock(mailbox_.mutex);
    err = mqueue_alloc(&commands_, OnCommand, this);
  }
  if (err) {
    mailbox_.SetFailure(std::string("cannot start the SIP stack: ") + std::strerror(err));
    return false;
  }
  if (config_.registrar.empty()) {
    phase_ = Phase::Running;
    registered_ = true;
    mailbox_.SetReady();
    return true;
  }
  registration_ = std::make_unique<Registration>(
      sip_, config_, [this](bool ok, const std::string& reason) { Registered(ok, reason); });
  Step(0, "registering " + config_.fromUri + " at " + config_.registrar);
  std::string reason;
  if (!registration_->Start(&reason)) {
    mailbox_.SetFailure("the registrar " + config_.registrarAt + " cannot be reached: " + reason);
    return false;
  }
  return true;
}

void UserAgent::Registered(bool ok, const std::string& reason) {
  if (phase_ == Phase::Closing) return;
  if (phase_ == Phase::Starting) {
    if (ok) {
      phase_ = Phase::Running;
      registered_ = true;
      Step(0, "registered (" + reason + ")");
      mailbox_.SetReady();
    } else {
      bool status = !reason.empty() && reason[0] >= '1' && reason[0] <= '9';
      bool silent = reason.rfind("no response", 0) == 0;
      std::string refused = tls_ ? tls_->Refusal() : "";
      mailbox_.SetFailure(!refused.empty()
                              ? "the registrar " + config_.registrarAt + " is not trusted: its certificate: " + refused
                          : status ? "registration of " + config_.fromUri + " failed: " + reason
                          : silent ? "the registrar " + config_.registrarAt + " does not answer (" + reason + ")"
                                   : "the registrar " + config_.registrarAt + " cannot be reached: " + reason);
      tmr_start(&shutdown_, 0, OnShutdown, this);
    }
    return;
  }
  if (ok) {
    if (!registered_) Step(0, "registered again (" + reason + ")");
    registered_ = true;
    Regained();
    DialWaiting();
    return;
  }
  Step(0, "registration failed (" + reason + ")");
  registered_ = false;
  Lost(reason);
  registration_->Retry();
}

void UserAgent::Lost(const std::string& reason) {
  if (lostSince_ == 0) lostSince_ = std::time(nullptr);
  lostReason_ = reason;
  mailbox_.SetNotReady("the registration of " + config_.fromUri + " is lost since " +
                       LocalTimeText(lostSince_, "%H:%M:%S") + ": " + reason);
}

void UserAgent::Regained() {
  lostSince_ = 0;
  lostReason_.clear();
  mailbox_.SetNotReady("");
}

void UserAgent::ProxySilent(SipCall& call) {
  Step(call.Id(), "no answer from the registrar: the call waits for it");
  // Back among the waiting calls in the order they came.
  std::unique_ptr<DialRequest> dial = call.TakeBack();
  auto later = std::find_if(waiting_.begin(), waiting_.end(),
                            [&](const auto& other) { return other->request.id > dial->request.id; });
  waiting_.insert(later, std::move(dial));
  tmr_start(&reap_, 0, OnReap, this);
  if (registered_ || lostSince_ == 0) Lost("no answer from the registrar");
  registered_ = false;
  registration_->Renew();
}

void UserAgent::PostBegin(std::unique_ptr<DialRequest> dial) {
  std::lock_guard<std::mutex> lock(mailbox_.mutex);
  if (commands_ && mqueue_push(commands_, kBegin, dial.get()) == 0) {
    dial.release();
    return;
  }
  Finished stopped{dial->request.id, {Outcome::Failed, kStopped}, false};
  stopped.dialled = false;
  mailbox_.finished.push_back(std::move(stopped));
  mailbox_.Changed();
}

void UserAgent::PostStop() {
  std::lock_guard<std::mutex> lock(mailbox_.mutex);
  if (commands_) mqueue_push(commands_, kStop, nullptr);
}

void UserAgent::PostSay(std::unique_ptr<SayRequest> say) {
  std::lock_guard<std::mutex> lock(mailbox_.mutex);
  if (commands_ && mqueue_push(commands_, kSay, say.get()) == 0) say.release();
}

void UserAgent::OnCommand(int id, void* data, void* arg) {
  auto* self = static_cast<UserAgent*>(arg);
  if (id == kBegin) self->Begin(std::unique_ptr<DialRequest>(static_cast<DialRequest*>(data)));
  if (id == kStop) self->Shutdown();
  if (id == kSay) self->Said(std::unique_ptr<SayRequest>(static_cast<SayRequest*>(data)));
}

void UserAgent::Said(std::unique_ptr<SayRequest> say) {
  auto found = callIns_.find(say->id);
  if (found == callIns_.end()) return;
  if (say->audio)
    found->second->Say(std::move(say->audio), say->number, say->hangUp);
  else
    found->second->HangUp();
  StartTick();
}

void UserAgent::Begin(std::unique_ptr<DialRequest> dial) {
  if (phase_ != Phase::Running) {
    Finish(*dial, {Outcome::Failed, kStopped});
    return;
  }
  dial->begun = tmr_jiffies();
  waiting_.push_back(std::move(dial));
  DialWaiting();
  StartTick();
}

// No INVITE before the registrar has accepted the account.
void UserAgent::DialWaiting() {
  while (registered_ && phase_ == Phase::Running && !waiting_.empty()) {
    std::unique_ptr<DialRequest> dial = std::move(waiting_.front());
    waiting_.pop_front();
    const DialRequest request = *dial;
    auto call = std::make_unique<SipCall>(*this, std::move(dial));
    std::string reason;
    if (!call->Connect(&reason)) {
      Finish(request, {Outcome::Failed, reason});
      continue;
    }
    calls_[request.request.id] = std::move(call);
  }
  StartTick();
}

void UserAgent::Finish(const DialRequest& dial, CallResult result) {
  Step(dial.request.id, "not placed (" + result.detail + ")");
  Finished finished{dial.request.id, std::move(result), false};
  finished.dialled = false;
  mailbox_.Post(std::move(finished));
}

void UserAgent::Note(int id, const std::string& text, bool step) {
  if (step) Step(id, text);
  Journal(Priority::Notice, "zfax", EscapeText(text));
}

void UserAgent::Ended(SipCall&) { tmr_start(&reap_, 0, OnReap, this); }
void UserAgent::EndedIn(CallIn&) { tmr_start(&reap_, 0, OnReap, this); }

void UserAgent::StartTick() {
  if ((!calls_.empty() || !waiting_.empty() || !callIns_.empty()) && !tmr_isrunning(&tick_))
    tmr_start(&tick_, kFrameMs, OnTick, this);
}

void UserAgent::Tick() {
  uint64_t now = tmr_jiffies();
  for (auto& [id, call] : calls_) call->Tick(now);
  for (auto& [id, call] : callIns_) call->Tick(now);
  // An attempt that cannot leave waits from its own start, not from the
  // loss, for the registration; then it is given back, not dialled.
  for (auto it = waiting_.begin(); !registered_ && it != waiting_.end();) {
    if (now > (*it)->begun && now - (*it)->begun > kRelogMs) {
      Finish(**it, {Outcome::Failed, "registration lost: " + lostReason_});
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  StartTick();
}

void UserAgent::Reap() {
  for (auto it = calls_.begin(); it != calls_.end();) it = it->second->Done() ? calls_.erase(it) : std::next(it);
  for (auto it = callIns_.begin(); it != callIns_.end();)
    it = it->second->Done() ? callIns_.erase(it) : std::next(it);
  if (calls_.empty() && callIns_.empty()) tmr_start(&trim_, kTrimAfterMs, OnTrim, this);
}

// The stack keeps each call's last transactions 64 T1 after its end; once
// those are gone too, the memory of a burst of calls goes back to the
// system instead of staying in this thread's pool.
void UserAgent::OnTrim(void* arg) {
  auto* self = static_cast<UserAgent*>(arg);
  if (self->calls_.empty() && self->callIns_.empty()) malloc_trim(0);
}

// Hangs up every call, unregisters, and ends the event loop once the
// stack has sent the last of it (or after kCloseMs).
void UserAgent::Shutdown() {
  if (phase_ == Phase::Closing) return;
  phase_ = Phase::Closing;
  for (struct tmr* timer : {&tick_, &reap_}) tmr_cancel(timer);
  while (!waiting_.empty()) {
    Finish(*waiting_.front(), {Outcome::Failed, kStopped});
    waiting_.pop_front();
  }
  // Something to send before the end: BYEs, CANCELs, the unregistration.
  bool farewells = !calls_.empty() || !callIns_.empty() || (registration_ && registered_);
  for (auto& [id, call] : calls_) call->Abort(kStopped);
  calls_.clear();
  callIns_.clear();
  registration_.reset();
  mem_deref(sock_);
  sock_ = nullptr;
  sip_close(sip_, false);
  tmr_start(&closeTimeout_, farewells ? kCloseMs : 0, OnCloseTimeout, this);
}

void UserAgent::OnTick(void* arg) { static_cast<UserAgent*>(arg)->Tick(); }
void UserAgent::OnReap(void* arg) { static_cast<UserAgent*>(arg)->Reap(); }
void UserAgent::OnShutdown(void* arg) { static_cast<UserAgent*>(arg)->Shutdown(); }
void UserAgent::OnCloseTimeout(void*) { re_cancel(); }

void UserAgent::OnExit(void* arg) {
  static_cast<UserAgent*>(arg)->sipExited_ = true;
  re_cancel();
}

// Calls to the account are answered with self_service, and refused
// otherwise.
void UserAgent::OnIncoming(const struct sip_msg* msg, void* arg) { static_cast<UserAgent*>(arg)->Incoming(msg); }

// Over TLS only the registrar's own connection, the one it accepted the
// account on, is trusted; over UDP the registrar's address (which anyone
// who can send from it, on its host or by spoofing, shares).
bool UserAgent::FromRegistrar(const struct sip_msg* msg) const {
  if (!havePeer_ || !sa_cmp(&msg->src, &peer_, SA_ALL)) return false;
  if (!config_.tls) return msg->tp == SIP_TRANSP_UDP;
  return msg->tp == SIP_TRANSP_TLS && registration_ && registration_->Connection() &&
         sip_msg_tcpconn(msg) == registration_->Connection();
}

void UserAgent::Incoming(const struct sip_msg* msg) {
  if (!config_.answerCalls || phase_ != Phase::Running) {
    sip_treply(nullptr, sip_, msg, 480, "Temporarily Unavailable");
    return;
  }
  CallerSeen caller;
  caller.viaRegistrar = FromRegistrar(msg);
  caller.fromUser = std::string(msg->from.uri.user.p ? msg->from.uri.user.p : "", msg->from.uri.user.l);
  if (const struct sip_hdr* asserted = sip_msg_hdr(msg, SIP_HDR_P_ASSERTED_IDENTITY)) {
    struct sip_addr addr {};
    if (sip_addr_decode(&addr, &asserted->val) == 0)
      caller.assertedUser = std::string(addr.uri.user.p ? addr.uri.user.p : "", addr.uri.user.l);
  }
  Admission admission = AdmitCaller(config_.rooms, config_.identity, caller);
  std::string number = admission.number.value_or("");
  if (!admission.refusal.empty()) {
    Refuse(msg, 403, "Forbidden", number, admission.refusal, caller.viaRegistrar);
    return;
  }
  if (callIns_.size() >= config_.callInChannels) {
    Refuse(msg, 486, "Busy Here", number, "busy: " + std::to_string(callIns_.size()) + " calls at once", true);
    return;
  }
  CallInEvent arrived;  // told once the call has audio
  arrived.kind = CallInEvent::Kind::Arrived;
  arrived.id = nextCallIn_++;
  arrived.number = number;
  arrived.name = std::string(msg->from.dname.p ? msg->from.dname.p : "", msg->from.dname.l);
  const int id = arrived.id;
  auto call = std::make_unique<CallIn>(*this, std::move(arrived));
  if (int err = call->Accept(msg)) {
    call.reset();
    // Only this call fails, whatever failed (even no descriptor left).
    bool offer = err == EPROTO || err == EBADMSG || err == ENOENT;
    Refuse(msg, offer ? 488 : 500, offer ? "Not Acceptable Here" : "Server Internal Error", number,
           std::string("cannot answer: ") + std::strerror(err), true);
    return;
  }
  callIns_[id] = std::move(call);
  StartTick();
}

// A refusal before any answer or media, stateless: a flood holds no
// transaction, and a retransmitted INVITE is refused again. Counted by
// caller: the number when the registrar vouches for it, else the address
// the call came from.
void UserAgent::Refuse(const struct sip_msg* msg, uint16_t status, const char* phrase, const std::string& number,
                       const std::string& why, bool viaRegistrar) {
  sip_reply(sip_, msg, status, phrase);
  char address[64] = "";
  re_snprintf(address, sizeof address, "%j", &msg->src);
  CallInEvent refused;
  refused.kind = CallInEvent::Kind::Refused;
  refused.number = number;
  refused.refusal = viaRegistrar ? why : why + ", from " + address;
  refused.caller = viaRegistrar ? "number " + number : std::string("address ") + address;
  mailbox_.Post(std::move(refused));
}

}  // namespace wkup::voice::sip
