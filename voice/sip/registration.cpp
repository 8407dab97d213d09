#include "voice/sip/registration.h"

#include <algorithm>
#include <cstring>

namespace wkup::voice::sip {

namespace {

constexpr uint32_t kExpires = 3600;  // seconds asked for; sipreg refreshes before they pass
constexpr int kLongestPause = 5000;

std::string Status(const struct sip_msg* msg) {
  return std::to_string(msg->scode) + " " + std::string(msg->reason.p ? msg->reason.p : "", msg->reason.l);
}

}  // namespace

int DigestCredentials(char** user, char** password, const char*, void* config) {
  const auto* settings = static_cast<const UaConfig*>(config);
  int err = str_dup(user, settings->authUser.c_str());
  return err ? err : str_dup(password, settings->password.c_str());
}

Registration::Registration(struct sip* sip, const UaConfig& config, Handler handler)
    : sip_(sip), config_(config), handler_(std::move(handler)) {
  tmr_init(&retry_);
  tmr_init(&answer_);
}

Registration::~Registration() {
  tmr_cancel(&retry_);
  tmr_cancel(&answer_);
  mem_deref(keepalive_);
  mem_deref(reg_);
}

bool Registration::Start(std::string* reason) {
  keepalive_ = static_cast<struct sip_keepalive*>(mem_deref(keepalive_));
  conn_ = nullptr;
  mem_deref(reg_);
  reg_ = nullptr;
  const char* routev[] = {config_.route.c_str()};
  int err = sipreg_register(&reg_, sip_, config_.registrar.c_str(), config_.fromUri.c_str(),
                            config_.fromName.empty() ? nullptr : config_.fromName.c_str(), config_.fromUri.c_str(),
                            kExpires, config_.contactUser.c_str(), routev, config_.route.empty() ? 0 : 1, 0,
                            DigestCredentials, const_cast<UaConfig*>(&config_), false, OnResponse, this, nullptr,
                            nullptr);
  if (err) {
    *reason = std::strerror(err);
    return false;
  }
  tmr_start(&answer_, kAnswerMs, OnNoAnswer, this);
  return true;
}

void Registration::Retry() {
  int pause = std::min(kLongestPause, 1000 << std::min(failures_, 5));
  ++failures_;
  tmr_start(&retry_, pause, OnRetry, this);
}

void Registration::Renew() {
  if (tmr_isrunning(&retry_) || tmr_isrunning(&answer_)) return;
  tmr_start(&retry_, 0, OnRetry, this);
}

void Registration::OnNoAnswer(void* arg) {
  auto* self = static_cast<Registration*>(arg);
  self->handler_(false, "no response in " + std::to_string(kAnswerMs / 1000) + " s");
}

void Registration::OnRetry(void* arg) {
  auto* self = static_cast<Registration*>(arg);
  std::string reason;
  if (!self->Start(&reason)) self->handler_(false, reason);
}

void Registration::OnResponse(int err, const struct sip_msg* msg, void* arg) {
  auto* self = static_cast<Registration*>(arg);
  if (err || (msg && msg->scode >= 200)) tmr_cancel(&self->answer_);
  if (err) {
    self->conn_ = nullptr;
    self->handler_(false, std::strerror(err));
  } else if (msg && msg->scode >= 200) {
    bool ok = msg->scode < 300;
    if (ok) self->failures_ = 0;
    if (ok) self->Hold(msg);
    if (!ok) self->conn_ = nullptr;
    self->handler_(ok, Status(msg));
  }
}

// The connection of an accepted REGISTER over TLS, kept alive with pings
// answered by the registrar (RFC 5626); a ping unanswered fails the
// registration, which is then made anew on a new connection.
void Registration::Hold(const struct sip_msg* msg) {
  if (msg->tp != SIP_TRANSP_TLS) return;
  const struct tcp_conn* conn = sip_msg_tcpconn(msg);
  if (conn == conn_ && keepalive_) return;
  keepalive_ = static_cast<struct sip_keepalive*>(mem_deref(keepalive_));
  conn_ = conn;
  sip_keepalive_start(&keepalive_, sip_, msg, kKeepaliveSeconds, OnKeepalive, this);
}

void Registration::OnKeepalive(int err, void* arg) {
  auto* self = static_cast<Registration*>(arg);
  self->keepalive_ = static_cast<struct sip_keepalive*>(mem_deref(self->keepalive_));
  self->conn_ = nullptr;
  self->handler_(false, std::string("the connection to the registrar was lost: ") + std::strerror(err));
}

}  // namespace wkup::voice::sip
