// Which RTP packets of a call are its far end's, so that keys (RFC 4733
// events) come only from the telephone that was called or that called,
// and how many keys a call takes at most.
// Asterisk's "strict RTP" is the model; the rule, exactly:
//
// 1. Until the far end's SDP has given an address and port, no packet is
//    taken (nor counted: the far end is not known yet).
// 2. A packet from exactly that address and port is taken, whatever its
//    SSRC, and the stream locks on it and its SSRC.
// 3. A far end behind NAT sends from another address or port. Until the
//    stream is locked, and only within kLearnMs of the SDP, a source
//    (address, port and SSRC) is learned once at least kProbation of its
//    packets have come in a row with consecutive sequence numbers, no
//    packet of another source between them, over kProbationMs at least (a
//    telephone's stream of 20 ms frames: a burst is no stream); from the
//    one that completes them on its packets are taken and the stream is
//    locked on it. So a stranger racing a telephone that streams never
//    completes a probation; only one that sends no RTP at all can be
//    raced, within kLearnMs of its answer.
// 4. Once locked, only packets of the locked address, port and SSRC are
//    taken. A new SSRC from a learned (NAT) source is followed after
//    kProbation packets in a row with it from that source, as in 3 (the
//    telephone began its stream anew); from the SDP's address and port at
//    once (rule 2).
// 5. A new SDP with another address or port starts again at 1.
//
// Every packet not taken after rule 1 is dropped and counted: from
// another source, before the probation ends (when it then fails), or
// after the learning time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace wkup::voice::sip {

// An address and port, of IPv4 or IPv6.
struct Endpoint {
  int family = 0;  // AF_INET or AF_INET6; 0: none
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
  // An address other than the unspecified one, and a port.
  bool Usable() const;
  // "10.0.0.5:4000", "[fd00::5]:4000".
  std::string Text() const;
};

Endpoint Ipv4Endpoint(uint32_t hostOrder, uint16_t port);

// Keys faster than a telephone sends them (an event storm, by RFC 4733 or
// SIP INFO) are not taken: one each kGapMs at most.
class KeyGate {
 public:
  static constexpr uint64_t kGapMs = 40;
  bool Allow(uint64_t now);

 private:
  bool any_ = false;
  uint64_t last_ = 0;
};

class RtpSource {
 public:
  static constexpr int kProbation = 4;
  static constexpr uint64_t kProbationMs = 50;  // four 20 ms frames span 60 ms
  static constexpr uint64_t kLearnMs = 2000;

  struct Verdict {
    bool taken = false;
    uint32_t dropped = 0;  // packets now known not to be the far end's (this one, or those of a probation)
  };

  // The far end's SDP (an answer, an offer, a re-INVITE) gives address, at now (ms).
  void Expect(const Endpoint& address, uint64_t now);
  Verdict Take(const Endpoint& from, uint32_t ssrc, uint16_t seq, uint64_t now);
  // The packets of a probation still under way: counted as dropped when the call ends.
  uint32_t Close();
  bool Locked() const { return locked_; }

 private:
  struct Candidate {
    Endpoint from;
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t count = 0;
    uint64_t first = 0;  // ms
  };
  Verdict Learn(const Endpoint& from, uint32_t ssrc, uint16_t seq, uint64_t now);
  void Lock(const Endpoint& from, uint32_t ssrc, bool learned);

  bool expected_ = false;
  Endpoint sdp_;
  uint64_t since_ = 0;
  bool locked_ = false;
  bool learned_ = false;  // locked on a source other than the SDP's
  Endpoint lockedFrom_;
  uint32_t lockedSsrc_ = 0;
  std::optional<Candidate> candidate_;
};

}  // namespace wkup::voice::sip
