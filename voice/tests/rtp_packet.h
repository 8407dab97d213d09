// RTP packets as a telephone (or someone pretending to be one) sends them:
// audio frames and RFC 4733 telephone events, for the tests' far ends and
// the injector.
#pragma once

#include <cstdint>
#include <string>

namespace wkup::voice::testing {

constexpr uint8_t kPcmuType = 0;
constexpr uint8_t kEventType = 101;  // the engine offers RFC 4733 events on 101

inline std::string RtpPacket(uint8_t payloadType, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                             const std::string& payload) {
  std::string packet(12, '\0');
  packet[0] = static_cast<char>(0x80);
  packet[1] = static_cast<char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  packet[2] = static_cast<char>(seq >> 8);
  packet[3] = static_cast<char>(seq & 0xFF);
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
  }
  return packet + payload;
}

// The payload of an RFC 4733 event for key (0-9, *, #), duration in samples.
inline std::string EventPayload(char key, bool end, uint16_t duration) {
  int code = key == '*' ? 10 : key == '#' ? 11 : key - '0';
  std::string payload(4, '\0');
  payload[0] = static_cast<char>(code);
  payload[1] = static_cast<char>((end ? 0x80 : 0) | 10);  // volume -10 dBm0
  payload[2] = static_cast<char>(duration >> 8);
  payload[3] = static_cast<char>(duration & 0xFF);
  return payload;
}

// A frame of PCMU silence.
inline std::string SilentFrame() { return std::string(160, static_cast<char>(0xFF)); }

}  // namespace wkup::voice::testing
