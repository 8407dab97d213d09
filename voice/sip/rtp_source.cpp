#include "voice/sip/rtp_source.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

namespace wkup::voice::sip {

bool Endpoint::Usable() const {
  size_t length = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
  return port != 0 && std::any_of(address.begin(), address.begin() + length, [](uint8_t b) { return b != 0; });
}

std::string Endpoint::Text() const {
  char text[INET6_ADDRSTRLEN] = "?";
  if (family == AF_INET || family == AF_INET6) inet_ntop(family, address.data(), text, sizeof text);
  std::string portText = std::to_string(port);
  return family == AF_INET6 ? "[" + std::string(text) + "]:" + portText : std::string(text) + ":" + portText;
}

Endpoint Ipv4Endpoint(uint32_t hostOrder, uint16_t port) {
  Endpoint endpoint;
  endpoint.family = AF_INET;
  for (int i = 0; i < 4; ++i) endpoint.address[i] = static_cast<uint8_t>(hostOrder >> (24 - 8 * i));
  endpoint.port = port;
  return endpoint;
}

bool KeyGate::Allow(uint64_t now) {
  if (any_ && now - last_ < kGapMs) return false;
  any_ = true;
  last_ = now;
  return true;
}

void RtpSource::Expect(const Endpoint& address, uint64_t now) {
  if (expected_ && address == sdp_) return;
  expected_ = true;
  sdp_ = address;
  since_ = now;
  locked_ = false;
  learned_ = false;
  // A probation under way goes on: its packets are judged by the new address.
}

RtpSource::Verdict RtpSource::Take(const Endpoint& from, uint32_t ssrc, uint16_t seq, uint64_t now) {
  if (!expected_) return {};
  if (from == sdp_) {
    uint32_t dropped = Close();
    Lock(from, ssrc, false);
    return {true, dropped};
  }
  if (locked_) {
    if (from == lockedFrom_ && ssrc == lockedSsrc_) return {true, 0};
    if (learned_ && from == lockedFrom_) return Learn(from, ssrc, seq, now);
    return {false, 1};
  }
  if (now - since_ > kLearnMs) return {false, 1 + Close()};
  return Learn(from, ssrc, seq, now);
}

RtpSource::Verdict RtpSource::Learn(const Endpoint& from, uint32_t ssrc, uint16_t seq, uint64_t now) {
  if (candidate_ && candidate_->from == from && candidate_->ssrc == ssrc &&
      static_cast<uint16_t>(candidate_->seq + 1) == seq) {
    candidate_->seq = seq;
    ++candidate_->count;
    if (candidate_->count < static_cast<uint32_t>(kProbation) || now - candidate_->first < kProbationMs) return {};
    candidate_.reset();
    Lock(from, ssrc, true);
    return {true, 0};
  }
  uint32_t dropped = Close();
  candidate_ = Candidate{from, ssrc, seq, 1, now};
  return {false, dropped};
}

void RtpSource::Lock(const Endpoint& from, uint32_t ssrc, bool learned) {
  locked_ = true;
  learned_ = learned;
  lockedFrom_ = from;
  lockedSsrc_ = ssrc;
}

uint32_t RtpSource::Close() {
  uint32_t held = candidate_ ? candidate_->count : 0;
  candidate_.reset();
  return held;
}

}  // namespace wkup::voice::sip
