#include "voice/tests/baresip_control.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/failure.h"

namespace wkup::voice {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kLongestFrame = 1 << 20;

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  std::optional<std::map<std::string, std::string>> Object() {
    std::map<std::string, std::string> members;
    if (!Take('{')) return std::nullopt;
    if (Take('}')) return End(members);
    do {
      std::string key, value;
      if (!String(key) || !Take(':') || !Value(value)) return std::nullopt;
      members[key] = value;
    } while (Take(','));
    if (!Take('}')) return std::nullopt;
    return End(members);
  }

 private:
  std::optional<std::map<std::string, std::string>> End(std::map<std::string, std::string>& members) {
    Blanks();
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

  void Blanks() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) && text_[at_] != '\0') ++at_;
  }

  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  static void PutUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      char e = text_[at_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned code = 0;
          if (at_ + 4 > text_.size()) return false;
          auto [end, err] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
          if (err != std::errc() || end != text_.data() + at_ + 4) return false;
          at_ += 4;
          PutUtf8(out, code);
          break;
        }
        default: out += e;
      }
    }
    return false;
  }

  // A nested object or array, skipped as a whole.
  bool Nested() {
    int depth = 0;
    std::string ignored;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        if (!String(ignored)) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

  bool Value(std::string& out) {
    Blanks();
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '"') return String(out);
    if (c == '{' || c == '[') return Nested();
    size_t start = at_;
    while (at_ < text_.size() && std::strchr(",}] \t\r\n", text_[at_]) == nullptr) ++at_;
    out = std::string(text_.substr(start, at_ - start));
    return !out.empty();
  }

  std::string_view text_;
  size_t at_ = 0;
};

std::string Hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04x", value);
  return buffer;
}

// The socket inodes that process pid holds open.
std::set<std::string> SocketInodes(int pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", error)) {
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseJsonObject(std::string_view text) {
  return JsonParser(text).Object();
}

void NetstringReader::Feed(std::string_view bytes) { pending_.append(bytes); }

std::optional<std::string> NetstringReader::Next() {
  size_t colon = pending_.find(':');
  if (colon == std::string::npos) {
    if (pending_.size() > 8) Fail(FailureKind::Io, "baresip's control connection sent a bad frame");
    return std::nullopt;
  }
  size_t length = 0;
  auto [end, err] = std::from_chars(pending_.data(), pending_.data() + colon, length);
  if (colon == 0 || err != std::errc() || end != pending_.data() + colon || length > kLongestFrame)
    Fail(FailureKind::Io, "baresip's control connection sent a bad frame");
  if (pending_.size() < colon + 1 + length + 1) return std::nullopt;
  if (pending_[colon + 1 + length] != ',') Fail(FailureKind::Io, "baresip's control connection sent a bad frame");
  std::string frame = pending_.substr(colon + 1, length);
  pending_.erase(0, colon + 1 + length + 1);
  return frame;
}

std::string Netstring(std::string_view bytes) {
  return std::to_string(bytes.size()) + ":" + std::string(bytes) + ",";
}

BaresipControl::~BaresipControl() {
  if (fd_ >= 0) close(fd_);
}

bool BaresipControl::Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) FailErrno("cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void BaresipControl::Send(const std::vector<Command>& commands) {
  std::string bytes;
  for (const Command& c : commands)
    bytes += Netstring("{\"command\":" + JsonString(c.command) + ",\"params\":" + JsonString(c.params) +
                       ",\"token\":" + JsonString(c.token) + "}");
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("cannot send a command to baresip");
    sent += static_cast<size_t>(n);
  }
}

std::vector<ControlMessage> BaresipControl::Read(std::chrono::milliseconds timeout) {
  std::vector<ControlMessage> messages;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    while (auto frame = reader_.Next())
      if (auto message = ParseJsonObject(*frame)) messages.push_back(*message);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!messages.empty() && left.count() > 0) left = std::chrono::milliseconds(0);
    pollfd ready{fd_, POLLIN, 0};
    int n = poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (n < 0 && errno == EINTR) return messages;
    if (n <= 0) return messages;
    char buffer[8192];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail(FailureKind::Io, "baresip closed its control connection");
    reader_.Feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) FailErrno("cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    FailErrno("cannot find a free port on 127.0.0.1");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool ListensOn(int pid, int port) {
  std::set<std::string> inodes = SocketInodes(pid);
  std::ifstream table(fs::path("/proc") / std::to_string(pid) / "net" / "tcp");
  std::string wanted = "0100007F:" + Hex4(static_cast<unsigned>(port));
  for (auto& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
    if (local == wanted && state == "0A" && inodes.count(inode)) return true;
  }
  return false;
}

}  // namespace wkup::voice
