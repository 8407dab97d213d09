// Sends RFC 4733 key events as a stranger would, for the tests of who may
// press a guest's key: rtp_inject FROM TO LOWEST HIGHEST KEY sends, from
// address FROM (any port), to every port of TO from LOWEST to HIGHEST, a
// telephone's whole event (three packets and three end packets, in
// sequence, one SSRC), ROUNDS times over (default 1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "voice/tests/rtp_packet.h"

int main(int argc, char** argv) {
  using namespace wkup::voice::testing;
  if (argc < 6) {
    std::fprintf(stderr, "usage: rtp_inject FROM TO LOWEST HIGHEST KEY [ROUNDS]\n");
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (fd < 0 || inet_pton(AF_INET, argv[1], &from.sin_addr) != 1 ||
      inet_pton(AF_INET, argv[2], &to.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    std::perror("rtp_inject");
    return 1;
  }
  const long lowest = std::atol(argv[3]), highest = std::atol(argv[4]);
  const int rounds = argc > 6 ? std::atoi(argv[6]) : 1;
  long sent = 0;
  for (int round = 0; round < rounds; ++round) {
    for (long port = lowest; port <= highest; ++port) {
      to.sin_port = htons(static_cast<uint16_t>(port));
      auto ssrc = static_cast<uint32_t>(0x5eed0000 + port);
      for (int i = 0; i < 6; ++i) {
        std::string packet = RtpPacket(kEventType, i == 0, static_cast<uint16_t>(round * 6 + i),
                                       static_cast<uint32_t>(round * 8000), ssrc,
                                       EventPayload(argv[5][0], i >= 3, static_cast<uint16_t>(160 * (i + 1))));
        if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
      }
    }
  }
  std::printf("sent %ld packets\n", sent);
  close(fd);
  return 0;
}
