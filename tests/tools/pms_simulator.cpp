// A hotel PMS on the record link (tests/tools/pms_peer.h), run by a script
// of one command a line on standard input:
//
//   pms_simulator --connect ADDRESS:PORT    wkup listens (listen = ...)
//   pms_simulator --listen PORT             wkup connects (connect = ...)
//
//   link [SECONDS]                the link up (LS, wkup's LD/LR/LA, LA)
//   send BODY                     one record, e.g. send GI|RN101|GNAnna Lee|
//   cut BODY BYTES                the first BYTES bytes of it, then the cable cut
//   reconnect                     connect again (or take wkup's connection)
//   sync [SECONDS]                LA and its answer: what went before is applied
//   expect BODY-START [SECONDS]   a record of wkup's beginning so, e.g. expect WA|RN101|
//   count BODY-START N            exactly N such records received so far
//   sleep SECONDS
//   end                           LE, and wkup's LE
//
// Every record wkup sends is printed as "received: BODY"; the first command
// that fails ends the run with "failed: COMMAND" and exit status 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/tools/pms_peer.h"

namespace {

using wkup::testing::PmsPeer;
using wkup::testing::PmsRecord;

struct Options {
  bool listen = false;
  std::string address = "127.0.0.1";
  uint16_t port = 0;
};

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

class Script {
 public:
  explicit Script(const Options& options) : options_(options) {}

  bool Open() {
    if (options_.listen) {
      peer_.Listen(options_.port);
      return peer_.Accept(std::chrono::seconds(60));
    }
    return peer_.Connect(options_.address, options_.port, std::chrono::seconds(30));
  }

  bool Run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    bool ok = Do(command, rest);
    Print();
    return ok;
  }

 private:
  static double SecondsIn(const std::string& text, double otherwise) {
    try {
      return text.empty() ? otherwise : std::stod(text);
    } catch (...) {
      return otherwise;
    }
  }

  bool Do(const std::string& command, const std::string& rest) {
    using Seconds = PmsPeer::Seconds;
    if (command.empty() || command[0] == '#') return true;
    if (command == "link") return peer_.LinkUp(Seconds(SecondsIn(rest, 30)));
    if (command == "send") {
      peer_.Send(rest);
      return true;
    }
    if (command == "cut") {
      std::size_t space = rest.rfind(' ');
      std::string framed = wkup::testing::Framed(rest.substr(0, space));
      peer_.SendBytes(framed.substr(0, std::stoul(rest.substr(space + 1))));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      peer_.Cut();
      return true;
    }
    if (command == "reconnect") return Open();
    if (command == "sync") return peer_.Sync(Seconds(SecondsIn(rest, 30)));
    if (command == "expect" || command == "count") {
      std::istringstream words(rest);
      std::string start, number;
      words >> start >> number;
      auto matches = [&](const PmsRecord& record) { return StartsWith(record.Text(), start); };
      if (command == "expect") return peer_.Await(matches, Seconds(SecondsIn(number, 30)));
      peer_.Pump();
      long found = 0;
      for (const PmsRecord& record : peer_.Received()) found += matches(record) ? 1 : 0;
      return std::to_string(found) == number;
    }
    if (command == "sleep") {
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(SecondsIn(rest, 1));
      while (std::chrono::steady_clock::now() < until) {
        peer_.Pump();  // keeps answering its keep-alive
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return true;
    }
    if (command == "end") return peer_.End(Seconds(10));
    std::fprintf(stderr, "pms_simulator: unknown command \"%s\"\n", command.c_str());
    return false;
  }

  void Print() {
    for (; printed_ < peer_.Received().size(); ++printed_)
      std::printf("received: %s\n", peer_.Received()[printed_].Text().c_str());
    std::fflush(stdout);
  }

  Options options_;
  PmsPeer peer_;
  std::size_t printed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string where = argc == 3 ? argv[2] : "";
  if (argc == 3 && std::string(argv[1]) == "--listen") {
    options.listen = true;
    options.port = static_cast<uint16_t>(std::stoul(where));
  } else if (argc == 3 && std::string(argv[1]) == "--connect" && where.rfind(':') != std::string::npos) {
    options.address = where.substr(0, where.rfind(':'));
    options.port = static_cast<uint16_t>(std::stoul(where.substr(where.rfind(':') + 1)));
  } else {
    std::fputs("usage: pms_simulator --connect ADDRESS:PORT | --listen PORT < SCRIPT\n", stderr);
    return 2;
  }
  Script script(options);
  if (!script.Open()) {
    std::puts("failed: no connection");
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!script.Run(line)) {
      std::printf("failed: %s\n", line.c_str());
      return 1;
    }
    if (!line.empty() && line[0] != '#') std::printf("ok: %s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
