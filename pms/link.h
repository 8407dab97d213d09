// The PMS link's state, apart from its socket: records in, bytes out, and
// time given by the caller, so that every path is tested without a network.
//
//   Starting    connected; our LS is sent (again each silent period)
//      | LS (or LA) from the PMS: our LD, LR records and LA are sent
//   Describing
//      | LA from the PMS
//   Up          answers are sent, each batch followed by an LA
//
// An LS from the PMS at any time restarts the description (the PMS started
// again); an LE ends the link (answered with LE). Link alive: an LA is
// answered with an LA, unless one of ours is waiting for its answer, which
// this LA then is. One of ours waits for a period at most; an LA that comes
// within a period after one stopped waiting is its late answer and is not
// answered, so that two sides never keep answering each other's answers.
// Each period (alive) with nothing received brings an LA (in Starting, an
// LS): an LA of ours that the PMS took for the answer to its own goes
// unanswered, the next one is answered. After three periods of nothing the
// link is silent: the caller drops the connection and connects again.
//
// Answers are numbered by the caller. An answer counts as received by the
// PMS once the PMS has answered an LA sent after it: TCP keeps the order,
// so the PMS read the answer before it read that LA. An answer sent but not
// yet acknowledged when the link is lost or restarted is sent again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pms/record.h"

namespace wkup::pms {

enum class LinkState { Starting, Describing, Up };

// "starting", "describing", "up".
const char* LinkStateName(LinkState state);

class Link {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kSilentPeriods = 3;

  // A new connection: the LS goes out at once. description: the LD and LR
  // records sent after the PMS's link start; acknowledged: the last answer
  // the PMS has, from before this connection.
  Link(std::vector<Record> description, std::chrono::milliseconds alive, uint64_t acknowledged,
       Clock::time_point now);

  enum class Taken {
    Data,  // a record for the caller to apply
    Link,  // a link record, handled here
    End,   // LE: the PMS ends the link; the answer is in the output
  };
  Taken Receive(const Record& record, Clock::time_point now);
  // Keeps the link alive; call at NextTimer.
  void Tick(Clock::time_point now);
  Clock::time_point NextTimer() const;
  // Nothing received for kSilentPeriods periods: the connection is dead.
  bool Silent(Clock::time_point now) const;

  LinkState State() const { return state_; }
  bool Up() const { return state_ == LinkState::Up; }

  // An answer for the PMS: only while Up, numbered above SentUpTo. The
  // fields it asked for in its LR are kept, in its order; the others go.
  void SendAnswer(uint64_t id, const Record& answer);
  // Ends a batch of answers with an LA, which acknowledges them.
  void EndAnswers(Clock::time_point now);
  uint64_t SentUpTo() const { return sent_; }
  uint64_t Acknowledged() const { return acknowledged_; }

  // Our LE, before the connection is closed.
  void End();

  // The bytes to send, taken.
  std::string TakeOutput();
  bool HasOutput() const { return !output_.empty(); }

 private:
  void Send(const Record& record);
  void SendStart();
  void SendAlive(Clock::time_point now);
  void Describe(Clock::time_point now);
  void TakeAlive(Clock::time_point now);
  Record Stamped(const char* type) const;
  Record Shaped(const Record& answer) const;

  std::vector<Record> description_;
  std::chrono::milliseconds alive_;
  LinkState state_ = LinkState::Starting;
  Clock::time_point lastReceived_;
  // When our LAs that stopped waiting did: their answers may still come.
  std::deque<Clock::time_point> givenUp_;
  int probes_ = 0;  // probes sent since the last record received
  // Our LAs waiting for their answers: when each went, and the last answer
  // sent before it.
  struct Waiting {
    Clock::time_point at;
    uint64_t covers;
  };
  std::deque<Waiting> waitingAlive_;
  uint64_t sent_;
  uint64_t acknowledged_;
  // The fields the PMS asked for, by record type (its LR records).
  std::map<std::string, std::vector<std::string>> wanted_;
  std::string output_;
};

}  // namespace wkup::pms
