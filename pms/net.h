// The PMS link's sockets: addresses as pms.conf writes them, the allow list,
// a listening socket bound to the address given, an outgoing connection.
// Every socket is non-blocking and closed on exec.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wkup::pms {

struct HostPort {
  std::string host;  // a name or an address, without brackets
  uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};
// "HOST:PORT" or "[IPV6]:PORT", the port from 1 to 65535; why says what is
// wrong otherwise.
std::optional<HostPort> ParseHostPort(std::string_view text, std::string& why);
// "HOST:PORT", with brackets around an IPv6 address.
std::string HostPortText(const HostPort& where);
// Whether host is an IPv4 or IPv6 address (not a name).
bool IsNumericAddress(const std::string& host);

// An address or a network: "192.0.2.10", "10.1.0.0/16", "::1", "fd00::/8".
struct AddressRange {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
  int prefix = 0;                   // bits that must match
};
std::optional<AddressRange> ParseAddressRange(std::string_view text);
// Whether the peer's address lies in range (an IPv4 peer seen as an
// IPv4-mapped IPv6 address counts as IPv4).
bool InRange(const AddressRange& range, const sockaddr_storage& peer);
// The peer's address as text ("192.0.2.10", "::1").
std::string AddressText(const sockaddr_storage& peer);

// A socket listening on the numeric address and port (SO_REUSEADDR).
int Listen(const HostPort& where);
// Takes a waiting connection: its descriptor, or -1 when none waits.
int Accept(int listener, sockaddr_storage& peer);
// Starts a connection to where (resolved, the first address that takes
// the connect): its descriptor, the connect maybe still under way
// (ConnectResult tells).
int StartConnect(const HostPort& where, sockaddr_storage& peer);
// 0 when the connection of fd is made, else the errno of its failure.
int ConnectResult(int fd);

}  // namespace wkup::pms
