#include "pms/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/failure.h"

namespace wkup::pms {

namespace {

bool ParsePort(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':';
}

// The peer's address: IPv4 (4 bytes) or IPv6 (16), IPv4-mapped made IPv4.
AddressRange PeerAddress(const sockaddr_storage& peer) {
  AddressRange address;
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    std::memcpy(address.bytes.data(), &in.sin_addr, 4);
    address.prefix = 32;
    return address;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    std::memcpy(address.bytes.data(), in6.sin6_addr.s6_addr + 12, 4);
    address.prefix = 32;
    return address;
  }
  address.v6 = true;
  std::memcpy(address.bytes.data(), in6.sin6_addr.s6_addr, 16);
  address.prefix = 128;
  return address;
}

int NewSocket(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) FailErrno("cannot make a socket");
  return fd;
}

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text, std::string& why) {
  HostPort where;
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      why = "expected [ADDRESS]:PORT";
      return std::nullopt;
    }
    where.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    if (!IsNumericAddress(where.host) || where.host.find(':') == std::string::npos) {
      why = "between [ and ] goes an IPv6 address";
      return std::nullopt;
    }
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      why = "expected HOST:PORT (an IPv6 address in brackets: [::1]:5010)";
      return std::nullopt;
    }
    where.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (where.host.empty()) {
    why = "the address is missing (no address is taken for granted)";
    return std::nullopt;
  }
  for (char c : where.host)
    if (!IsHostChar(c)) {
      why = "the host holds a character a host name or address cannot";
      return std::nullopt;
    }
  if (!ParsePort(port, where.port)) {
    why = "the port is not a number from 1 to 65535";
    return std::nullopt;
  }
  return where;
}

std::string HostPortText(const HostPort& where) {
  std::string host = where.host.find(':') != std::string::npos ? "[" + where.host + "]" : where.host;
  return host + ":" + std::to_string(where.port);
}

bool IsNumericAddress(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  std::string address(text.substr(0, text.find('/')));
  AddressRange range;
  if (inet_pton(AF_INET, address.c_str(), range.bytes.data()) == 1) {
    range.prefix = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), range.bytes.data()) == 1) {
    range.v6 = true;
    range.prefix = 128;
  } else {
    return std::nullopt;
  }
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    std::string_view bits = text.substr(slash + 1);
    int prefix = -1;
    auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (bits.empty() || error != std::errc() || end != bits.data() + bits.size() || prefix < 0 ||
        prefix > range.prefix)
      return std::nullopt;
    range.prefix = prefix;
  }
  return range;
}

bool InRange(const AddressRange& range, const sockaddr_storage& peer) {
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return false;
  AddressRange address = PeerAddress(peer);
  if (address.v6 != range.v6) return false;
  for (int bit = 0; bit < range.prefix; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((address.bytes[static_cast<std::size_t>(bit / 8)] & mask) !=
        (range.bytes[static_cast<std::size_t>(bit / 8)] & mask))
      return false;
  }
  return true;
}

std::string AddressText(const sockaddr_storage& peer) {
  AddressRange address = PeerAddress(peer);
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

int Listen(const HostPort& where) {
  sockaddr_storage address{};
  socklen_t size = 0;
  auto& in = reinterpret_cast<sockaddr_in&>(address);
  auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
  if (inet_pton(AF_INET, where.host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(where.port);
    size = sizeof in;
  } else if (inet_pton(AF_INET6, where.host.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(where.port);
    size = sizeof in6;
  } else {
    Fail(FailureKind::InvalidArgument, "listen: " + where.host + " is not an address of this machine's");
  }
  int fd = NewSocket(address.ss_family);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    FailErrno("cannot listen on " + HostPortText(where));
  }
  return fd;
}

int Accept(int listener, sockaddr_storage& peer) {
  socklen_t size = sizeof peer;
  int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return -1;
  FailErrno("cannot take a connection");
}

int StartConnect(const HostPort& where, sockaddr_storage& peer) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(where.port);
  if (int error = getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); error != 0)
    Fail(FailureKind::Io, "cannot find " + where.host + ": " + gai_strerror(error));
  std::string why = "no address";
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    int fd = socket(at->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (connect(fd, at->ai_addr, at->ai_addrlen) == 0 || errno == EINPROGRESS) {
      std::memset(&peer, 0, sizeof peer);
      std::memcpy(&peer, at->ai_addr, at->ai_addrlen);
      freeaddrinfo(found);
      return fd;
    }
    why = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  Fail(FailureKind::Io, "cannot connect to " + HostPortText(where) + ": " + why);
}

int ConnectResult(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace wkup::pms
