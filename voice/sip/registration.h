// The account's one registration: libre's sipreg keeps it refreshed (and
// over TLS its connection alive, with a ping every kKeepaliveSeconds);
// when it fails after having held, it is made anew, sooner than libre's
// own retry, so that calls go on soon after the registrar is back. A
// REGISTER of its own that gets no answer within kAnswerMs counts as
// failed ("no response in 8 s").
#pragma once

#include "voice/sip/libre.h"

#include <functional>
#include <string>

#include "voice/sip/ua_config.h"

namespace wkup::voice::sip {

constexpr int kAnswerMs = 8000;
constexpr uint32_t kKeepaliveSeconds = 30;

class Registration {
 public:
  // ok, and the registrar's status ("200 OK", "403 Forbidden") or the
  // local reason ("Connection timed out").
  using Handler = std::function<void(bool ok, const std::string& reason)>;

  Registration(struct sip* sip, const UaConfig& config, Handler handler);
  ~Registration();  // unregisters
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Sends the REGISTER; false when it could not be sent (reason given).
  bool Start(std::string* reason);
  // After a failure: registers anew after a pause that grows with each
  // failure (1 s, 2 s, 4 s, then every 5 s).
  void Retry();
  // Registers anew now, to learn whether the registrar answers (unless a
  // REGISTER of its own is already under way).
  void Renew();
  // Over TLS: the connection the registrar accepted the account on, which
  // calls to the account arrive on (as RFC 5626's outbound has it); null
  // while there is none.
  const struct tcp_conn* Connection() const { return conn_; }

 private:
  static void OnResponse(int err, const struct sip_msg* msg, void* arg);
  static void OnRetry(void* arg);
  static void OnNoAnswer(void* arg);
  static void OnKeepalive(int err, void* arg);
  void Hold(const struct sip_msg* msg);

  struct sip* sip_;
  const UaConfig& config_;
  Handler handler_;
  struct sipreg* reg_ = nullptr;
  struct tmr retry_ {};
  struct tmr answer_ {};  // while a REGISTER of its own waits for its answer
  int failures_ = 0;
  const struct tcp_conn* conn_ = nullptr;  // compared, never used
  struct sip_keepalive* keepalive_ = nullptr;  // CRLF pings on conn_ (RFC 5626)
};

}  // namespace wkup::voice::sip
