#include "pms/link.h"

#include <ctime>

#include "base/failure.h"
#include "base/local_time.h"

namespace wkup::pms {

const char* LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::Starting: return "starting";
    case LinkState::Describing: return "describing";
    case LinkState::Up: return "up";
  }
  return "?";
}

Link::Link(std::vector<Record> description, std::chrono::milliseconds alive, uint64_t acknowledged,
           Clock::time_point now)
    : description_(std::move(description)),
      alive_(alive),
      lastReceived_(now),
      sent_(acknowledged),
      acknowledged_(acknowledged) {
  SendStart();
}

Record Link::Stamped(const char* type) const {
  const std::time_t now = std::time(nullptr);
  Record record{type, {}};
  record.Add("DA", LocalTimeText(now, "%y%m%d")).Add("TI", LocalTimeText(now, "%H%M%S"));
  return record;
}

void Link::Send(const Record& record) { output_ += Encode(record); }

void Link::SendStart() { Send(Stamped("LS")); }

// One of our LAs, waiting for the PMS's: it acknowledges the answers sent
// before it.
void Link::SendAlive(Clock::time_point now) {
  Send(Stamped("LA"));
  waitingAlive_.push_back({now, sent_});
}

void Link::Describe(Clock::time_point now) {
  for (const Record& record : description_) Send(record);
  SendAlive(now);
  state_ = LinkState::Describing;
}

void Link::TakeAlive(Clock::time_point now) {
  while (!waitingAlive_.empty() && now - waitingAlive_.front().at > alive_) {
    givenUp_.push_back(now);
    waitingAlive_.pop_front();
  }
  while (!givenUp_.empty() && now - givenUp_.front() > alive_) givenUp_.pop_front();
  if (!waitingAlive_.empty()) {
    acknowledged_ = std::max(acknowledged_, waitingAlive_.front().covers);
    waitingAlive_.pop_front();
    if (state_ == LinkState::Describing) state_ = LinkState::Up;
  } else if (state_ == LinkState::Starting) {
    Describe(now);  // a PMS that confirms our LS with LA
  } else if (!givenUp_.empty()) {
    givenUp_.pop_front();  // the late answer to one that stopped waiting
  } else {
    Send(Stamped("LA"));  // the PMS's own: answered
  }
}

Link::Taken Link::Receive(const Record& record, Clock::time_point now) {
  lastReceived_ = now;
  probes_ = 0;
  const std::string& type = record.type;
  if (type == "LS") {
    // The PMS (re)starts: what it had not acknowledged goes again, and the
    // answers of our LAs still waiting acknowledge nothing new.
    for (Waiting& waiting : waitingAlive_) waiting.covers = std::min(waiting.covers, acknowledged_);
    sent_ = acknowledged_;
    Describe(now);
    return Taken::Link;
  }
  if (type == "LA") {
    TakeAlive(now);
    return Taken::Link;
  }
  if (type == "LE") {
    Send(Stamped("LE"));
    return Taken::End;
  }
  if (type == "LR") {
    std::optional<std::string_view> id = record.Get("RI");
    std::optional<std::string_view> fields = record.Get("FL");
    if (id && fields) {
      std::vector<std::string>& wanted = wanted_[std::string(*id)];
      wanted.clear();
      for (std::size_t i = 0; i + 2 <= fields->size(); i += 2) wanted.emplace_back(fields->substr(i, 2));
    }
    return Taken::Link;
  }
  if (type == "LD" || type == "DS" || type == "DE") return Taken::Link;
  return Taken::Data;
}

void Link::Tick(Clock::time_point now) {
  if (probes_ + 1 >= kSilentPeriods || now - lastReceived_ < (probes_ + 1) * alive_) return;
  ++probes_;
  if (state_ == LinkState::Starting) {
    SendStart();
  } else {
    SendAlive(now);
  }
}

Link::Clock::time_point Link::NextTimer() const { return lastReceived_ + (probes_ + 1) * alive_; }

bool Link::Silent(Clock::time_point now) const { return now - lastReceived_ >= kSilentPeriods * alive_; }

Record Link::Shaped(const Record& answer) const {
  auto wanted = wanted_.find(answer.type);
  if (wanted == wanted_.end()) return answer;
  Record shaped{answer.type, {}};
  for (const std::string& id : wanted->second)
    if (std::optional<std::string_view> value = answer.Get(id)) shaped.Add(id, *value);
  return shaped;
}

void Link::SendAnswer(uint64_t id, const Record& answer) {
  if (!Up() || id <= sent_)
    Fail(FailureKind::InvalidArgument, "answer " + std::to_string(id) + " sent out of turn");
  Send(Shaped(answer));
  sent_ = id;
}

void Link::EndAnswers(Clock::time_point now) {
  if (waitingAlive_.empty() || waitingAlive_.back().covers != sent_) SendAlive(now);
}

void Link::End() { Send(Stamped("LE")); }

std::string Link::TakeOutput() {
  std::string output;
  output.swap(output_);
  return output;
}

}  // namespace wkup::pms
