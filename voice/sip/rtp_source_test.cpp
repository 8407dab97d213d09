#include "voice/sip/rtp_source.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

namespace wkup::voice::sip {
namespace {

const Endpoint kSdp = Ipv4Endpoint(0x0AC90702, 7078);        // 10.201.7.2:7078, what the SDP says
const Endpoint kNat = Ipv4Endpoint(0xC6336401, 40000);       // 198.51.100.1:40000, the far end's NAT
const Endpoint kOther = Ipv4Endpoint(0x0AC90709, 7078);      // another host
const Endpoint kOtherPort = Ipv4Endpoint(0x0AC90702, 7080);  // the far end's host, another port
const Endpoint kMoved = Ipv4Endpoint(0x0AC90705, 9000);      // a re-INVITE's new address

struct Step {
  enum Kind { Expect, Packet, Close } kind;
  Endpoint from;  // Expect: the SDP's address
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  uint64_t at = 0;  // ms; 0: a packet 20 ms after the step before (a telephone's frames), else with it
  bool taken = false;
  uint32_t dropped = 0;  // Packet, Close: counted by this step
};

Step SdpSays(const Endpoint& address, uint64_t at = 0) { return {Step::Expect, address, 0, 0, at, false, 0}; }
Step From(const Endpoint& from, uint32_t ssrc, uint16_t seq, bool taken, uint32_t dropped, uint64_t at = 0) {
  return {Step::Packet, from, ssrc, seq, at, taken, dropped};
}
Step Ends(uint32_t dropped) { return {Step::Close, {}, 0, 0, 0, false, dropped}; }

struct Case {
  std::string name;
  std::vector<Step> steps;
};

TEST(RtpSourceTest, TakesOnlyTheFarEndsOwnPackets) {
  const Case cases[] = {
      {"before the SDP nothing is taken, nor counted", {From(kSdp, 1, 10, false, 0), SdpSays(kSdp)}},
      {"the SDP's address and port lock at once",
       {SdpSays(kSdp), From(kSdp, 1, 10, true, 0), From(kOther, 2, 5, false, 1), From(kOtherPort, 1, 11, false, 1),
        From(kSdp, 1, 11, true, 0)}},
      {"a new SSRC from the SDP's address is followed at once",
       {SdpSays(kSdp), From(kSdp, 1, 10, true, 0), From(kSdp, 9, 500, true, 0), From(kSdp, 1, 11, true, 0)}},
      {"a far end behind NAT is learned after four packets in a row",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0), From(kNat, 7, 101, false, 0), From(kNat, 7, 102, false, 0),
        From(kNat, 7, 103, true, 0), From(kNat, 7, 104, true, 0), From(kOther, 7, 105, false, 1), Ends(0)}},
      {"the sequence numbers wrap within a probation",
       {SdpSays(kSdp), From(kNat, 7, 65534, false, 0), From(kNat, 7, 65535, false, 0), From(kNat, 7, 0, false, 0),
        From(kNat, 7, 1, true, 0)}},
      {"a probation broken by another source counts the broken one's packets",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0), From(kNat, 7, 101, false, 0), From(kOther, 8, 1, false, 2),
        From(kNat, 7, 102, false, 1), From(kNat, 7, 103, false, 0), Ends(2)}},
      {"a gap in the sequence numbers starts the probation again",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0), From(kNat, 7, 101, false, 0), From(kNat, 7, 150, false, 2),
        From(kNat, 7, 151, false, 0), From(kNat, 7, 152, false, 0), From(kNat, 7, 153, true, 0)}},
      {"an SSRC that changes within the probation is a new source",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0), From(kNat, 8, 101, false, 1), From(kNat, 8, 102, false, 0),
        From(kNat, 8, 103, false, 0), From(kNat, 8, 104, true, 0)}},
      {"the SDP's address outranks a probation under way",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0), From(kNat, 7, 101, false, 0), From(kSdp, 3, 1, true, 2),
        From(kNat, 7, 102, false, 1)}},
      {"nothing is learned after the learning time",
       {SdpSays(kSdp, 0), From(kNat, 7, 100, false, 0, 1000), From(kNat, 7, 101, false, 0, 1900),
        From(kNat, 7, 102, false, 3, RtpSource::kLearnMs + 1),
        From(kNat, 7, 103, false, 1, RtpSource::kLearnMs + 20), From(kSdp, 1, 1, true, 0, 5000)}},
      {"a learned source that changes its SSRC is followed after a probation of the new one",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0), From(kNat, 7, 101, false, 0), From(kNat, 7, 102, false, 0),
        From(kNat, 7, 103, true, 0), From(kNat, 9, 900, false, 0, 9000), From(kNat, 9, 901, false, 0, 9020),
        From(kNat, 7, 104, true, 0, 9030), From(kNat, 9, 902, false, 0, 9040), From(kNat, 9, 903, true, 0, 9060),
        From(kNat, 7, 105, false, 0, 9080)}},  // the old SSRC now needs a probation of its own
      {"another source cannot take over a learned one, however long its run",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0), From(kNat, 7, 101, false, 0), From(kNat, 7, 102, false, 0),
        From(kNat, 7, 103, true, 0), From(kOther, 7, 104, false, 1), From(kOther, 7, 105, false, 1),
        From(kOther, 7, 106, false, 1), From(kOther, 7, 107, false, 1), From(kOther, 7, 108, false, 1)}},
      {"a new address in a re-INVITE starts anew",
       {SdpSays(kSdp), From(kSdp, 1, 10, true, 0), SdpSays(kMoved, 3000), From(kSdp, 1, 11, false, 0, 3020),
        From(kMoved, 4, 1, true, 1, 3040), From(kSdp, 1, 12, false, 1, 3060)}},
      {"the same address in a re-INVITE keeps the lock",
       {SdpSays(kSdp), From(kSdp, 1, 10, true, 0), SdpSays(kSdp, 3000), From(kOther, 1, 11, false, 1, 3020),
        From(kSdp, 1, 11, true, 0, 3040)}},
      {"a burst is no stream: all its packets in a moment teach nothing",
       {SdpSays(kSdp), From(kOther, 5, 1, false, 0, 500), From(kOther, 5, 2, false, 0, 500),
        From(kOther, 5, 3, false, 0, 500), From(kOther, 5, 4, false, 0, 500), From(kOther, 5, 5, false, 0, 501),
        From(kOther, 5, 6, false, 0, 501), Ends(6)}},
      {"a burst racing a telephone's stream is reset by it, and the telephone is learned",
       {SdpSays(kSdp), From(kNat, 7, 100, false, 0, 100), From(kOther, 5, 1, false, 1, 101),
        From(kOther, 5, 2, false, 0, 101), From(kOther, 5, 3, false, 0, 101), From(kOther, 5, 4, false, 0, 101),
        From(kNat, 7, 101, false, 4, 120), From(kNat, 7, 102, false, 0, 140), From(kNat, 7, 103, false, 0, 160),
        From(kNat, 7, 104, true, 0, 180), From(kNat, 7, 105, true, 0, 200), From(kOther, 5, 5, false, 1, 201)}},
      {"a spray, one packet a source, is all dropped",
       {SdpSays(kSdp), From(Ipv4Endpoint(0x0AC90709, 1000), 5, 1, false, 0),
        From(Ipv4Endpoint(0x0AC90709, 1001), 5, 2, false, 1), From(Ipv4Endpoint(0x0AC90709, 1002), 5, 3, false, 1),
        Ends(1)}},
  };
  for (const Case& c : cases) {
    RtpSource source;
    int index = 0;
    uint64_t now = 0;
    for (Step step : c.steps) {
      ++index;
      if (step.at == 0) step.at = step.kind == Step::Packet ? now + 20 : now;
      now = step.at;
      if (step.kind == Step::Expect) {
        source.Expect(step.from, step.at);
      } else if (step.kind == Step::Close) {
        EXPECT_EQ(source.Close(), step.dropped) << c.name << ", at the end";
      } else {
        RtpSource::Verdict verdict = source.Take(step.from, step.ssrc, step.seq, step.at);
        EXPECT_EQ(verdict.taken, step.taken) << c.name << ", step " << index;
        EXPECT_EQ(verdict.dropped, step.dropped) << c.name << ", step " << index;
      }
    }
  }
}

TEST(KeyGateTest, AStormOfKeysPassesOneEachFortyMilliseconds) {
  KeyGate gate;
  int passed = 0;
  for (uint64_t now = 1000; now < 2000; ++now) passed += gate.Allow(now) ? 1 : 0;  // a key each millisecond
  EXPECT_EQ(passed, 25);
  KeyGate keys;
  EXPECT_TRUE(keys.Allow(0)) << "the first at any time";
  EXPECT_FALSE(keys.Allow(39));
  EXPECT_TRUE(keys.Allow(40)) << "a fast guest's next key";
}

TEST(EndpointTest, UsableAndShown) {
  EXPECT_EQ(kSdp.Text(), "10.201.7.2:7078");
  EXPECT_TRUE(kSdp.Usable());
  EXPECT_FALSE(Ipv4Endpoint(0, 7078).Usable()) << "0.0.0.0";
  EXPECT_FALSE(Ipv4Endpoint(0x0AC90702, 0).Usable()) << "port 0";
  EXPECT_FALSE(Endpoint{}.Usable());
  Endpoint v6;
  v6.family = AF_INET6;
  v6.address[0] = 0xFD;
  v6.address[15] = 5;
  v6.port = 4000;
  EXPECT_EQ(v6.Text(), "[fd00::5]:4000");
  EXPECT_TRUE(v6.Usable());
}

}  // namespace
}  // namespace wkup::voice::sip
