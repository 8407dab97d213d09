#include "voice/tests/rtp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/small_file.h"
#include "voice/message.h"
#include "voice/tests/g711_decode.h"
#include "voice/tests/rtp_packet.h"

namespace wkup::voice::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int BoundSocket(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RtpPeer::RtpPeer(const std::string& address) {
  const uint16_t ports[] = {kSdpPort, kNatPort, kOtherPort};
  for (int i = 0; i < 3; ++i) fds_[i] = BoundSocket(address, ports[i]);
  receiver_ = std::thread([this] { Receive(); });
  sender_ = std::thread([this] { SendLoop(); });
}

RtpPeer::~RtpPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  receiver_.join();
  sender_.join();
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void RtpPeer::Receive() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    pollfd ready{fds_[Sdp], POLLIN, 0};
    if (fds_[Sdp] < 0 || poll(&ready, 1, 50) <= 0) continue;
    unsigned char packet[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t got = recvfrom(fds_[Sdp], packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 12) continue;
    int type = packet[1] & 0x7F;
    uint32_t timestamp = 0;
    for (int i = 4; i < 8; ++i) timestamp = timestamp << 8 | packet[i];
    Arrival arrival{timestamp, Clock::now(), {}};
    for (ssize_t i = 12; i < got && (type == 0 || type == 8); ++i) {
      int16_t sample = type == 0 ? UlawToLinear(packet[i]) : AlawToLinear(packet[i]);
      arrival.samples += static_cast<char>(sample & 0xFF);
      arrival.samples += static_cast<char>((sample >> 8) & 0xFF);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!engine_) engine_ = from;
    arrivals_.push_back(std::move(arrival));
    changed_.notify_all();
  }
}

std::optional<Clock::time_point> RtpPeer::AwaitFrame(uint64_t frames, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Clock::time_point> at;
  changed_.wait_for(lock, timeout, [&] {
    for (const Arrival& arrival : arrivals_)
      if ((arrival.timestamp - arrivals_.front().timestamp) / 160 >= frames) at = arrival.at;
    return at.has_value() || stop_;
  });
  return at;
}

int RtpPeer::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(arrivals_.size());
}

std::optional<Clock::time_point> RtpPeer::LastArrival() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (arrivals_.empty()) return std::nullopt;
  return arrivals_.back().at;
}

void RtpPeer::WriteHeard(const std::filesystem::path& wav) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string samples;
  for (const Arrival& arrival : arrivals_) {
    size_t at = static_cast<size_t>(arrival.timestamp - arrivals_.front().timestamp) * 2;
    if (samples.size() < at + arrival.samples.size()) samples.resize(at + arrival.samples.size(), '\0');
    std::copy(arrival.samples.begin(), arrival.samples.end(), samples.begin() + static_cast<ptrdiff_t>(at));
  }
  WriteSmallFile(wav, WavFile(samples));
}

int64_t RtpPeer::WorstClockError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t worst = 0;
  for (const Arrival& arrival : arrivals_) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrival.at - arrivals_.front().at).count();
    int64_t stamped = static_cast<int32_t>(arrival.timestamp - arrivals_.front().timestamp);
    worst = std::max(worst, std::abs(stamped - ms * 8));
  }
  return worst;
}

void RtpPeer::Stream(Socket from, uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ssrc != ssrc_) {
    seq_ = static_cast<uint16_t>(ssrc * 7919);
    timestamp_ = ssrc * 104729;
  }
  streamFd_ = fds_[from];
  ssrc_ = ssrc;
}

void RtpPeer::Quiet() {
  std::lock_guard<std::mutex> lock(mutex_);
  streamFd_ = -1;
}

void RtpPeer::Press(char key, int packets) {
  std::lock_guard<std::mutex> lock(mutex_);
  int ends = std::min(3, packets);
  for (int i = 0; i < packets; ++i) {
    bool end = i >= packets - ends;
    events_.push_back(EventPayload(key, end, static_cast<uint16_t>(160 * (end ? packets - ends + 1 : i + 1))));
  }
  eventStart_ = true;
}

void RtpPeer::Inject(Socket from, uint32_t ssrc, uint16_t seq, char key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < 6; ++i) {
    std::string packet = RtpPacket(kEventType, i == 0, static_cast<uint16_t>(seq + i), 4242, ssrc,
                                   EventPayload(key, i >= 3, static_cast<uint16_t>(160 * std::min(i + 1, 4))));
    SendTo(fds_[from], packet);
  }
}

void RtpPeer::SendTo(int fd, const std::string& packet) {
  if (fd < 0 || !engine_) return;
  sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&*engine_), sizeof *engine_);
}

void RtpPeer::SendLoop() {
  auto next = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    next += 20ms;
    changed_.wait_until(lock, next, [this] { return stop_; });
    if (stop_ || streamFd_ < 0 || !engine_) continue;
    std::string packet;
    if (!events_.empty()) {
      if (eventStart_) eventTimestamp_ = timestamp_;
      packet = RtpPacket(kEventType, eventStart_, seq_, eventTimestamp_, ssrc_, events_.front());
      events_.pop_front();
      eventStart_ = false;
    } else {
      packet = RtpPacket(kPcmuType, false, seq_, timestamp_, ssrc_, SilentFrame());
    }
    ++seq_;
    timestamp_ += 160;
    SendTo(streamFd_, packet);
  }
}

}  // namespace wkup::voice::testing
