// Where the engine's SIP requests go and which local address it sends
// from: host names looked up once when the engine starts (A and AAAA
// records, no SRV), so that the stack needs no DNS socket of its own.
#pragma once

#include <string>
#include <string_view>

namespace wkup::voice::sip {

struct HostPort {
  std::string host;  // a name or an address, IPv6 without brackets
  int port = 5060;
};

// The host and port of a SIP URI such as sip:user@host:5070;transport=udp
// (defaultPort when it gives none). Fails when there is no host.
HostPort UriHost(std::string_view uri, int defaultPort = 5060);

// The address of host ("10.0.0.5"): host itself when it is one. Fails
// with "cannot resolve the WHAT host HOST: ...".
std::string ResolveHost(const std::string& host, const std::string& what);

// The local address to send from: that of the network interface given by
// name or address, or without one the address the system picks toward
// destination. Fails naming the interface that does not exist, or with
// "the WHAT (ADDRESS:PORT) cannot be reached: ..." when no route leads
// from there to destination.
std::string LocalAddress(const std::string& interface, const std::string& destination, int port,
                         const std::string& what);

// "10.0.0.5:5060", "[fd00::5]:5060".
std::string JoinHostPort(const std::string& address, int port);

}  // namespace wkup::voice::sip
