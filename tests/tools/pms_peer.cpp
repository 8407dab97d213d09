#include "tests/tools/pms_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace wkup::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kStart = 2, kEnd = 3;
// How long the link may be quiet from our side before we send an LA.
constexpr std::chrono::seconds kAlive{10};

// The body between STX and ETX, split at "|" as the record protocol has it.
PmsRecord Parse(const std::string& body) {
  PmsRecord record;
  record.type = body.substr(0, 2);
  std::size_t at = body.find('|');
  while (at != std::string::npos && at + 1 < body.size()) {
    std::size_t end = body.find('|', at + 1);
    std::string field = body.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (field.size() >= 2) record.fields.emplace_back(field.substr(0, 2), field.substr(2));
    at = end;
  }
  return record;
}

std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "DA%y%m%d|TI%H%M%S|", &local);
  return text;
}

Clock::time_point Deadline(PmsPeer::Seconds timeout) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
}

}  // namespace

std::string PmsRecord::Get(const std::string& id) const {
  for (const auto& [key, value] : fields)
    if (key == id) return value;
  return "";
}

bool PmsRecord::Has(const std::string& id) const {
  for (const auto& field : fields)
    if (field.first == id) return true;
  return false;
}

std::string PmsRecord::Text() const {
  std::string text = type + "|";
  for (const auto& [key, value] : fields) text += key + value + "|";
  return text;
}

std::string Framed(const std::string& body) { return std::string(1, kStart) + body + std::string(1, kEnd); }

PmsPeer::~PmsPeer() {
  if (fd_ >= 0) close(fd_);
  if (listener_ >= 0) close(listener_);
}

void PmsPeer::Listen(uint16_t port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0)
    throw std::runtime_error("the PMS cannot listen");
  socklen_t size = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

bool PmsPeer::Accept(Seconds timeout) {
  pollfd waiting{listener_, POLLIN, 0};
  if (poll(&waiting, 1, static_cast<int>(timeout.count() * 1000)) != 1) return false;
  Cut();
  fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return fd_ >= 0;
}

bool PmsPeer::Connect(const std::string& address, uint16_t port, Seconds timeout) {
  Cut();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const Clock::time_point until = Deadline(timeout);
  while (Clock::now() < until) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      fcntl(fd_, F_SETFL, O_NONBLOCK);
      return true;
    }
    close(fd_);
    fd_ = -1;
    usleep(50000);
  }
  return false;
}

void PmsPeer::Cut() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  up_ = sentStart_ = described_ = false;
  waitingAlive_ = 0;
  lastAlive_ = {};
  input_.clear();
}

void PmsPeer::SendBytes(const std::string& bytes) {
  std::size_t at = 0;
  while (fd_ >= 0 && at < bytes.size()) {
    ssize_t sent = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      Pump();  // the far end may wait for our answers before it reads on
      pollfd writable{fd_, POLLOUT, 0};
      if (fd_ >= 0) poll(&writable, 1, 100);
      continue;
    }
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      // The far end has closed the link (as after LE): ended, as a read of its end says.
      close(fd_);
      fd_ = -1;
      up_ = false;
      return;
    }
    if (sent < 0) throw std::runtime_error("the PMS cannot send");
    at += static_cast<std::size_t>(sent);
  }
  lastSent_ = Clock::now();
}

void PmsPeer::LimitSendBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }

std::size_t PmsPeer::SendSome(const std::string& bytes) {
  ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent < 0 ? 0 : static_cast<std::size_t>(sent);
}

void PmsPeer::Send(const std::string& body) { SendBytes(Framed(body)); }

void PmsPeer::SendAlive() {
  Send("LA|" + Stamp());
  ++waitingAlive_;
  lastAlive_ = Clock::now();
}

void PmsPeer::Take(const PmsRecord& record) {
  if (record.type == "LS") {
    if (!sentStart_) {
      Send("LS|" + Stamp());
      sentStart_ = true;
    }
    described_ = false;
    up_ = false;
  } else if (record.type == "LD") {
    description_ = record.Text();
    described_ = true;
  } else if (record.type == "LR") {
    wanted_[record.Get("RI")] = record.Get("FL");
  } else if (record.type == "LA") {
    if (waitingAlive_ > 0) {
      --waitingAlive_;
    } else if (Clock::now() - lastAlive_ >= std::chrono::seconds(1)) {
      Send("LA|" + Stamp());
      lastAlive_ = Clock::now();
    }
    if (described_) up_ = true;
  } else if (record.type == "LE") {
    Send("LE|" + Stamp());
    received_.push_back(record);
  } else {
    received_.push_back(record);
  }
}

bool PmsPeer::Step(Clock::time_point until) {
  if (fd_ < 0) return false;
  if (up_ && Clock::now() - lastSent_ >= kAlive) SendAlive();
  if (up_) until = std::min(until, lastSent_ + kAlive);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  pollfd readable{fd_, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(std::max<long long>(left, 0))) != 1) return false;
  char bytes[4096];
  ssize_t got = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    close(fd_);
    fd_ = -1;
    up_ = false;
    return false;
  }
  if (got > 0) input_.append(bytes, static_cast<std::size_t>(got));
  for (;;) {
    std::size_t start = input_.find(kStart), end = input_.find(kEnd, start == std::string::npos ? 0 : start);
    if (start == std::string::npos || end == std::string::npos) break;
    std::string body = input_.substr(start + 1, end - start - 1);
    input_.erase(0, end + 1);
    Take(Parse(body));
  }
  return true;
}

void PmsPeer::Pump() {
  while (Step(Clock::now())) {
  }
}

bool PmsPeer::LinkUp(Seconds timeout) {
  if (!sentStart_) {
    Send("LS|" + Stamp());
    sentStart_ = true;
  }
  const Clock::time_point until = Deadline(timeout);
  while (!up_ && Clock::now() < until) Step(until);
  return up_;
}

bool PmsPeer::Sync(Seconds timeout) {
  SendAlive();
  // Answers come in order: when none of ours waits, this one was answered.
  const Clock::time_point until = Deadline(timeout);
  while (waitingAlive_ > 0 && Clock::now() < until && fd_ >= 0) Step(until);
  return waitingAlive_ == 0 && fd_ >= 0;
}

bool PmsPeer::End(Seconds timeout) {
  Send("LE|" + Stamp());
  return AwaitClosed(timeout);
}

bool PmsPeer::Await(const std::function<bool(const PmsRecord&)>& matches, Seconds timeout) {
  const Clock::time_point until = Deadline(timeout);
  std::size_t seen = 0;
  for (;;) {
    for (; seen < received_.size(); ++seen)
      if (matches(received_[seen])) return true;
    if (Clock::now() >= until || fd_ < 0) return false;
    Step(until);
  }
}

std::vector<PmsRecord> PmsPeer::ReceivedOf(const std::string& type) const {
  std::vector<PmsRecord> records;
  for (const PmsRecord& record : received_)
    if (record.type == type) records.push_back(record);
  return records;
}

bool PmsPeer::AwaitClosed(Seconds timeout) {
  const Clock::time_point until = Deadline(timeout);
  while (fd_ >= 0 && Clock::now() < until) Step(until);
  return fd_ < 0;
}

}  // namespace wkup::testing
