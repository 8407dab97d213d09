// baresip's control interface (its ctrl_tcp module): commands and events
// as JSON objects, each framed as a netstring ("LEN:BYTES,"), over a TCP
// connection to 127.0.0.1.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace wkup::voice {

// The top-level members of a JSON object: strings as their text, numbers,
// true, false and null as written; nested objects and arrays are skipped.
// Nothing for text that is not one whole JSON object.
std::optional<std::map<std::string, std::string>> ParseJsonObject(std::string_view text);

// Splits a stream of netstrings fed in pieces.
class NetstringReader {
 public:
  void Feed(std::string_view bytes);
  // The next whole frame; nothing until one has arrived. Fails on bytes
  // that cannot be a netstring.
  std::optional<std::string> Next();

 private:
  std::string pending_;
};

std::string Netstring(std::string_view bytes);

// One message from baresip: an event ("event":true) or the response to a
// command ("response":true), with the command's token.
using ControlMessage = std::map<std::string, std::string>;

class BaresipControl {
 public:
  BaresipControl() = default;
  ~BaresipControl();
  BaresipControl(const BaresipControl&) = delete;
  BaresipControl& operator=(const BaresipControl&) = delete;

  // Connects to 127.0.0.1:port; false when nothing listens there yet.
  bool Connect(int port);
  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Sends the commands in one write, so that baresip runs them one after
  // the other with nothing in between. Each is {command, params, token}.
  struct Command {
    std::string command;
    std::string params;
    std::string token;
  };
  void Send(const std::vector<Command>& commands);
  // Messages that arrive within timeout (at least all that are there).
  // Fails when baresip closes the connection.
  std::vector<ControlMessage> Read(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  NetstringReader reader_;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
int FreeLoopbackPort();

// True when process pid listens on 127.0.0.1:port itself (read from
// /proc), so that a connection there reaches that process and no other.
bool ListensOn(int pid, int port);

}  // namespace wkup::voice
