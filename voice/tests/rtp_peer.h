// The media side of a test telephone whose SIP side is SIPp: it listens
// where the telephone's SDP points, records what the engine sends there
// (by RTP timestamp, so that its clock shows), and sends a telephone's own
// stream, with keys as RFC 4733 events, from that socket, from a second
// one (the telephone behind NAT) or from a third (someone else).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace wkup::voice::testing {

class RtpPeer {
 public:
  enum Socket { Sdp, Nat, Other };
  static constexpr uint16_t kSdpPort = 6500;  // what the SIPp telephones' SDP gives
  static constexpr uint16_t kNatPort = 6600;
  static constexpr uint16_t kOtherPort = 6700;

  explicit RtpPeer(const std::string& address);
  ~RtpPeer();
  RtpPeer(const RtpPeer&) = delete;
  RtpPeer& operator=(const RtpPeer&) = delete;

  // Waits until the engine's packet frames frames (of 20 ms, by timestamp)
  // after its first has come; when it came.
  std::optional<std::chrono::steady_clock::time_point> AwaitFrame(uint64_t frames,
                                                                  std::chrono::milliseconds timeout);
  int Packets() const;
  // When the engine's last packet so far came.
  std::optional<std::chrono::steady_clock::time_point> LastArrival() const;
  // What came, as a WAV file, gaps (by timestamp) filled with silence.
  void WriteHeard(const std::filesystem::path& wav) const;
  // Whether timestamps of the engine's packets went up by 160 for every 20
  // ms between them (RFC 3550), within slack; the worst gap in samples.
  int64_t WorstClockError() const;

  // The telephone's own stream from socket with ssrc: 20 ms of silence a
  // packet, once the engine's address is known; a new SSRC starts new
  // sequence numbers.
  void Stream(Socket from, uint32_t ssrc);
  void Quiet();
  // A key within the stream: packets RFC 4733 packets under one timestamp,
  // the last up to three of them ends.
  void Press(char key, int packets = 6);
  // A key sent at once from socket with ssrc and sequence numbers from seq
  // on, outside the stream.
  void Inject(Socket from, uint32_t ssrc, uint16_t seq, char key);

 private:
  struct Arrival {
    uint32_t timestamp;
    std::chrono::steady_clock::time_point at;
    std::string samples;  // 16-bit little-endian
  };
  void Receive();
  void SendLoop();
  void SendTo(int fd, const std::string& packet);

  int fds_[3] = {-1, -1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::optional<sockaddr_in> engine_;
  std::deque<Arrival> arrivals_;
  // The stream.
  int streamFd_ = -1;
  uint32_t ssrc_ = 0;
  uint16_t seq_ = 0;
  uint32_t timestamp_ = 0;
  std::deque<std::string> events_;  // payloads of an event being sent
  bool eventStart_ = false;
  uint32_t eventTimestamp_ = 0;
  std::thread receiver_;
  std::thread sender_;
};

}  // namespace wkup::voice::testing
