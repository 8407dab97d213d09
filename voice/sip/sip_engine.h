// The SIP engine: a user agent on libre inside zfax, its event loop in a
// thread of its own, placing up to settings.channels calls at once from
// one account with one registration. Its only sockets are the SIP socket
// and one RTP socket for each call in progress.
#pragma once

#include <memory>

#include "voice/call_engine.h"
#include "voice/settings.h"
#include "voice/sip/ua_config.h"

namespace wkup::voice {

std::unique_ptr<CallEngine> MakeSipEngine(const Settings& settings);

namespace sip {

// The user agent's settings: the account, the registrar and the PBX
// looked up by address, the local address to send from. Fails naming the
// host that cannot be resolved or reached, or the network interface that
// does not exist.
UaConfig MakeUaConfig(const Settings& settings);

}  // namespace sip
}  // namespace wkup::voice
