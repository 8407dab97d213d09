// The account's one registration: libre's sipreg keeps it refreshed;
// when it fails after having held, it is made anew, sooner than libre's
// own retry, so that calls go on soon after the registrar is back.
#pragma once

#include "voice/sip/libre.h"

#include <functional>
#include <string>

#include "voice/sip/ua_config.h"

namespace wkup::voice::sip {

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
  // failure (1 s up to 30 s).
  void Retry();

 private:
  static void OnResponse(int err, const struct sip_msg* msg, void* arg);
  static void OnRetry(void* arg);

  struct sip* sip_;
  const UaConfig& config_;
  Handler handler_;
  struct sipreg* reg_ = nullptr;
  struct tmr retry_ {};
  int failures_ = 0;
};

}  // namespace wkup::voice::sip
