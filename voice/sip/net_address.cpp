#include "voice/sip/net_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure.h"

namespace wkup::voice::sip {

namespace {

bool IsAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

// The first IPv4 (else IPv6) address of the interface called name.
std::string InterfaceAddress(const std::string& name) {
  if (if_nametoindex(name.c_str()) == 0)
    Fail(FailureKind::InvalidArgument, "the network interface \"" + name + "\" does not exist");
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) FailErrno("cannot list the network interfaces");
  std::string found;
  for (int family : {AF_INET, AF_INET6})
    for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next)
      if (entry->ifa_addr && entry->ifa_addr->sa_family == family && name == entry->ifa_name)
        found = AddressText(entry->ifa_addr);
  freeifaddrs(list);
  if (found.empty()) Fail(FailureKind::InvalidArgument, "the network interface \"" + name + "\" has no address");
  return found;
}

// address (a numeric IPv4 or IPv6 one) and port as a socket address.
sockaddr_storage SocketAddress(const std::string& address, int port) {
  sockaddr_storage result{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    Fail(FailureKind::InvalidArgument, "not an address: " + address);
  }
  return result;
}

socklen_t Length(const sockaddr_storage& address) {
  return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

}  // namespace

HostPort UriHost(std::string_view uri, int defaultPort) {
  std::string_view rest = uri;
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos && rest.substr(0, colon).find('@') == std::string_view::npos)
    rest.remove_prefix(colon + 1);  // the scheme
  size_t at = rest.find('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find_first_of(";?>"));
  HostPort result;
  result.port = defaultPort;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) Fail(FailureKind::InvalidArgument, "no host in " + std::string(uri));
    result.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  } else {
    result.host = std::string(rest.substr(0, rest.find(':')));
    rest.remove_prefix(result.host.size());
  }
  if (!rest.empty() && rest[0] == ':') {
    std::string port(rest.substr(1));
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) == 0 || std::stoi(port) > 65535)
      Fail(FailureKind::InvalidArgument, "bad port in " + std::string(uri));
    result.port = std::stoi(port);
  }
  if (result.host.empty()) Fail(FailureKind::InvalidArgument, "no host in " + std::string(uri));
  return result;
}

std::string ResolveHost(const std::string& host, const std::string& what) {
  if (IsAddress(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0)
    Fail(FailureKind::Io, "cannot resolve the " + what + " host " + host + ": " +
                              (error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error)));
  std::string address;
  for (int family : {AF_INET, AF_INET6})
    for (addrinfo* entry = found; entry && address.empty(); entry = entry->ai_next)
      if (entry->ai_family == family) address = AddressText(entry->ai_addr);
  freeaddrinfo(found);
  if (address.empty()) Fail(FailureKind::Io, "cannot resolve the " + what + " host " + host + ": no address");
  return address;
}

std::string LocalAddress(const std::string& interface, const std::string& destination, int port,
                         const std::string& what) {
  std::string local;
  if (!interface.empty()) local = IsAddress(interface) ? interface : InterfaceAddress(interface);
  // The address a datagram toward destination would leave from (from the
  // interface's, when given); connecting a datagram socket sends nothing.
  sockaddr_storage target = SocketAddress(destination, port);
  int fd = socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) FailErrno("cannot make a socket");
  int error = 0;
  if (!local.empty()) {
    sockaddr_storage from = SocketAddress(local, 0);
    if (from.ss_family != target.ss_family) {
      close(fd);
      Fail(FailureKind::InvalidArgument, "the local address " + local + " cannot reach " + destination);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), Length(from)) != 0) error = errno;
  }
  if (error == 0 && connect(fd, reinterpret_cast<sockaddr*>(&target), Length(target)) != 0) error = errno;
  sockaddr_storage found{};
  socklen_t foundLength = sizeof found;
  if (error == 0) getsockname(fd, reinterpret_cast<sockaddr*>(&found), &foundLength);
  close(fd);
  if (error != 0)
    Fail(FailureKind::Io,
         "the " + what + " (" + JoinHostPort(destination, port) + ") cannot be reached: " + std::strerror(error));
  return local.empty() ? AddressText(reinterpret_cast<sockaddr*>(&found)) : local;
}

std::string JoinHostPort(const std::string& address, int port) {
  std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return host + ":" + std::to_string(port);
}

}  // namespace wkup::voice::sip
