// A hotel PMS on the record link, for the tests: it frames, parses and
// answers records by its own code (none of pms/'s), as a PMS does:
//
//  - at connect it sends LS; an LS of the far end is answered with LS once
//    per connection; the far end's LD and LR records describe it, and its
//    LA after them is answered with LA: the link is up;
//  - an LA is answered with LA unless one of ours waits for its answer
//    (which it then is), or one of ours went less than a second ago;
//  - with the link up, it sends an LA of its own after 10 s of sending
//    nothing, while it waits for the far end (Step, Await, Pump);
//  - Sync sends an LA and waits for its answer: everything sent before it
//    has been read by the far end, and, as wkup applies records in order
//    before it reads on, applied;
//  - it keeps every record the far end sends, and answers LE with LE.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wkup::testing {

struct PmsRecord {
  std::string type;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string Get(const std::string& id) const;  // "" when missing
  bool Has(const std::string& id) const;
  std::string Text() const;  // "WA|RN101|ASOK|"
};

// "WR|RN101|DA261221|" framed as STX ... ETX.
std::string Framed(const std::string& body);

class PmsPeer {
 public:
  using Seconds = std::chrono::duration<double>;

  PmsPeer() = default;
  ~PmsPeer();
  PmsPeer(const PmsPeer&) = delete;
  PmsPeer& operator=(const PmsPeer&) = delete;

  // Listens on 127.0.0.1 (port 0: one the system picks), for a wkup that
  // connects; Port tells which.
  void Listen(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  // Takes wkup's connection; false when none came in time.
  bool Accept(Seconds timeout);
  // Connects to wkup; false when refused or not taken in time.
  bool Connect(const std::string& address, uint16_t port, Seconds timeout);
  bool Connected() const { return fd_ >= 0; }
  // Cuts the connection, as a cable does: no LE.
  void Cut();

  // Our LS, then the far end's description and LA answered; false when it
  // did not come up in time.
  bool LinkUp(Seconds timeout);
  bool Up() const { return up_; }
  // The record types the far end asked for in its LR records, with fields.
  const std::map<std::string, std::string>& Wanted() const { return wanted_; }
  const std::string& Description() const { return description_; }

  void Send(const std::string& body);
  void SendBytes(const std::string& bytes);
  // A small send buffer of the socket (no growing with the traffic), so that
  // what waits for the far end waits here.
  void LimitSendBuffer(int bytes);
  // Sends what it can of bytes without waiting; how much went.
  std::size_t SendSome(const std::string& bytes);
  // Our LA and its answer; false when none came in time.
  bool Sync(Seconds timeout);
  // Our LE; true when the far end answered LE and closed.
  bool End(Seconds timeout);

  // Waits for a record of the far end that matches (type, then what
  // matches says of it); the records that came meanwhile are kept too.
  bool Await(const std::function<bool(const PmsRecord&)>& matches, Seconds timeout);
  // Every record of the far end but LS, LD, LR and LA, in order.
  const std::vector<PmsRecord>& Received() const { return received_; }
  std::vector<PmsRecord> ReceivedOf(const std::string& type) const;
  // Reads what is there without waiting (and answers as above).
  void Pump();
  // Waits until the far end closes the connection.
  bool AwaitClosed(Seconds timeout);

 private:
  bool Step(std::chrono::steady_clock::time_point until);
  void Take(const PmsRecord& record);
  void SendAlive();
  int listener_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool up_ = false;
  bool sentStart_ = false;
  bool described_ = false;
  int waitingAlive_ = 0;
  std::chrono::steady_clock::time_point lastAlive_{};
  std::chrono::steady_clock::time_point lastSent_{};
  std::string input_;
  std::string description_;
  std::map<std::string, std::string> wanted_;
  std::vector<PmsRecord> received_;
};

}  // namespace wkup::testing
