// The TLS side of the SIP transport: libre's struct tls set up so that the
// registrar's certificate is checked (against tls_ca, or the system's CAs,
// and for the registrar's name or address), with the client certificate
// and key where zfax.conf names them. Built in the SIP thread.
#pragma once

#include "voice/sip/libre.h"

#include <string>

#include "voice/sip/ua_config.h"

namespace wkup::voice::sip {

class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Makes the context; "" or why it cannot be made.
  std::string Make(const UaConfig& config);
  struct tls* Tls() const {
    return tls_;
  }
  // Why the last certificate the far end showed was refused, or "".
  const std::string& Refusal() const { return refusal_; }

 private:
  struct tls* tls_ = nullptr;
  std::string refusal_;  // written by OpenSSL's check of a certificate, in the SIP thread
};

}  // namespace wkup::voice::sip
