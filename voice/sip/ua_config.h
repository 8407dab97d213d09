// The SIP user agent's settings, worked out from zfax.conf when the
// engine starts: addresses already looked up, so the SIP thread never
// blocks on a name.
#pragma once

#include <string>
#include <vector>

#include "voice/admission.h"
#include "voice/settings.h"

namespace wkup::voice::sip {

struct UaConfig {
  std::string localAddress;  // SIP and RTP sockets bind to it
  std::string fromUri;       // the account, or sip:CALLER@localhost
  std::string fromName;      // caller_name
  std::string contactUser;   // the user part of fromUri
  std::string route;  // "sip:10.0.0.3:5060" (";transport=tls"; libre adds ;lr): the registrar or the PBX; empty: direct
  std::string registrar;     // the registrar's URI; empty: no registration
  std::string registrarAt;   // "sip:reg.example (10.0.0.3:5060)", for reasons
  std::string authUser;      // digest login
  std::string password;
  int ringSeconds = 30;
  int keyWaitSeconds = 5;    // the line stays up this long after the last request for a key
  bool answerCalls = false;  // calls to the account are answered (self_service)
  std::string peer;          // "10.0.0.3:5060": the registrar's address, whose INVITEs are trusted
  std::vector<std::string> rooms;  // self_service_numbers
  CallerIdentity identity = CallerIdentity::From;
  size_t callInChannels = 4;  // calls to the account at once
  bool tls = false;           // SIP over TLS to the registrar or PBX
  std::string tlsHost;        // the name (or address) its certificate must carry
  std::string tlsCaPem;       // the CAs that certificate is checked against; empty: the system's
  std::string tlsCertificatePem, tlsKeyPem;  // the client certificate and key, or empty
  MediaEncryption media = MediaEncryption::None;  // SRTP, over TLS only
};

// libre's digest handler: the login and password of the UaConfig at config.
int DigestCredentials(char** user, char** password, const char* realm, void* config);

}  // namespace wkup::voice::sip
