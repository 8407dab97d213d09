#include "pms/service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/stop_signals.h"
#include "pms/apply.h"
#include "pms/call_ends.h"
#include "pms/link.h"
#include "pms/state.h"

namespace wkup::pms {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 4096;
// Answers wait while this much is still to be written to a PMS that does
// not read.
constexpr std::size_t kOutputBound = 64 << 10;
constexpr auto kCallLogPoll = 1s;
constexpr auto kFirstBackoff = 1s;
constexpr auto kLastBackoff = 60s;
constexpr const char* kVersion = "1.0";

void Say(Priority priority, const std::string& text) { Report(priority, "wkup-pms", text); }

Record Described(const char* type, const char* fields) {
  Record record{"LR", {}};
  record.Add("RI", type).Add("FL", fields);
  return record;
}

struct Connection {
  int fd = -1;
  std::string peer;
  bool connecting = false;  // the connect is under way
  std::optional<Link> link;
  FrameReader reader;
  std::string out;
};

class Service {
 public:
  Service(std::filesystem::path dataDir, const Settings& settings)
      : dataDir_(std::move(dataDir)), settings_(settings), state_(LoadState(dataDir_)) {}
  ~Service() {
    if (listener_ >= 0) close(listener_);
    if (connection_.fd >= 0) close(connection_.fd);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void Run() {
    if (settings_.role == Role::Listen) {
      listener_ = Listen(settings_.endpoint);
      Say(Priority::Notice, "listening on " + HostPortText(settings_.endpoint) + " for the PMS");
    }
    PollCallLog();
    while (StopSignal() == 0) Turn();
    End();
  }

 private:
  std::chrono::milliseconds Alive() const { return std::chrono::seconds(settings_.aliveSeconds); }

  // One wait and what it brought.
  void Turn() {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = std::min(nextCallLogPoll_, now + kCallLogPoll);
    if (connection_.link) wake = std::min(wake, connection_.link->NextTimer());
    if (settings_.role == Role::Connect && connection_.fd < 0) wake = std::min(wake, nextConnect_);
    std::vector<pollfd> fds;
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    if (connection_.fd >= 0) {
      short events = connection_.connecting ? POLLOUT : POLLIN;
      if (!connection_.out.empty()) events |= POLLOUT;
      fds.push_back({connection_.fd, events, 0});
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration::zero()));
    if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR)
      FailErrno("cannot wait for the PMS");
    if (StopSignal() != 0) return;
    for (const pollfd& fd : fds) {
      if (fd.revents == 0) continue;
      if (fd.fd == listener_) {
        TakeConnection();
      } else if (fd.fd == connection_.fd) {
        Ready(fd.revents);
      }
    }
    Timers();
    SendAnswers();
  }

  void TakeConnection() {
    sockaddr_storage peer{};
    int fd = pms::Accept(listener_, peer);
    if (fd < 0) return;
    if (!PeerAllowed(settings_, peer)) {
      close(fd);
      Say(Priority::Warning, "refused a connection from " + AddressText(peer) + ": not in allow");
      return;
    }
    if (connection_.fd >= 0) Drop("the PMS connected again, from " + AddressText(peer));
    Adopt(fd, AddressText(peer), false);
  }

  void Connect() {
    sockaddr_storage peer{};
    try {
      int fd = StartConnect(settings_.endpoint, peer);
      if (!PeerAllowed(settings_, peer)) {
        close(fd);
        Retry(HostPortText(settings_.endpoint) + " is " + AddressText(peer) + ", not in allow");
        return;
      }
      Adopt(fd, AddressText(peer), true);
    } catch (const Failure& failure) {
      Retry(EscapeText(failure.what()));
    }
  }

  void Retry(const std::string& why) {
    Say(Priority::Warning, why + "; trying again in " + std::to_string(backoff_.count()) + " s");
    nextConnect_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, std::chrono::seconds(kLastBackoff));
  }

  void Adopt(int fd, const std::string& peer, bool connecting) {
    connection_.fd = fd;
    connection_.peer = peer;
    connection_.connecting = connecting;
    if (!connecting) Start();
  }

  void Start() {
    connection_.connecting = false;
    connection_.link.emplace(LinkDescription(), Alive(), state_.acknowledged, Clock::now());
    Say(Priority::Notice, "connected to the PMS at " + connection_.peer);
  }

  void Drop(const std::string& why) {
    if (connection_.fd < 0) return;
    if (connection_.reader.InRecord()) Say(Priority::Warning, "a record cut off by the link's end was dropped");
    Say(Priority::Warning, "link to the PMS at " + connection_.peer + " lost: " + why);
    close(connection_.fd);
    connection_ = Connection();
    if (settings_.role == Role::Connect) Retry("reconnecting");
  }

  void Ready(short events) {
    if (connection_.connecting) {
      if (int error = ConnectResult(connection_.fd); error != 0) {
        Drop(std::string("cannot connect: ") + std::strerror(error));
        return;
      }
      Start();
      return;
    }
    if (events & (POLLIN | POLLHUP | POLLERR)) ReadSome();
    if (connection_.fd >= 0 && (events & POLLOUT)) WriteOut();
  }

  // Reads at most kReadBytes and applies every record in them before the
  // next read.
  void ReadSome() {
    char bytes[kReadBytes];
    ssize_t got = recv(connection_.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      Drop(got == 0 ? "the PMS closed it" : std::strerror(errno));
      return;
    }
    connection_.reader.Feed({bytes, static_cast<std::size_t>(got)});
    bool ended = false;
    while (std::optional<Frame> frame = connection_.reader.Next()) ended = Take(*frame) || ended;
    if (connection_.link && connection_.link->Up()) backoff_ = kFirstBackoff;
    if (connection_.link && connection_.link->Acknowledged() > state_.acknowledged) {
      state_.Acknowledge(connection_.link->Acknowledged());
      dirty_ = true;
    }
    Save();
    Output();
    if (ended) Drop("the PMS ended it (LE)");
  }

  // One frame; true when it ended the link.
  bool Take(const Frame& frame) {
    if (frame.kind == Frame::Kind::Stray) {
      Say(Priority::Warning, std::to_string(frame.size) + " bytes outside a record: dropped");
      return false;
    }
    std::string refusal;
    std::optional<Record> record;
    if (frame.kind == Frame::Kind::TooLong) {
      refusal = "a record of " + std::to_string(frame.size) +
                " bytes is longer than any record the fields allow (" + std::to_string(kMaxRecordBytes) + ")";
    } else if (frame.kind == Frame::Kind::Cut) {
      refusal = "a record cut off by the start of the next";
    } else {
      Decoded decoded = DecodeBody(frame.body);
      record = decoded.record;
      refusal = decoded.error;
    }
    if (!record) {
      Say(Priority::Warning, "refused " + refusal + ": \"" + EscapeText(frame.body.substr(0, 80)) + "\"");
      if (std::optional<Record> answer = AnswerToBroken(frame.body)) AnswerNow(*answer);
      return false;
    }
    Link::Taken taken = connection_.link->Receive(*record, Clock::now());
    if (taken == Link::Taken::End) return true;
    if (taken == Link::Taken::Data) Apply(*record);
    return false;
  }

  void Apply(const Record& record) {
    Applied applied = ApplyRecord(settings_, state_, record, std::time(nullptr));
    dirty_ = true;
    for (const Note& note : applied.notes) Say(note.refused ? Priority::Warning : Priority::Info, note.text);
    if (applied.answer) AnswerNow(*applied.answer);
  }

  // An answer to the record just read, sent before what answers the
  // records after it (the PMS's LA among them).
  void AnswerNow(const Record& answer) {
    state_.Queue(answer);
    dirty_ = true;
    SendAnswers();
  }

  void Timers() {
    const Clock::time_point now = Clock::now();
    if (connection_.link) {
      if (connection_.link->Silent(now)) {
        Drop("nothing received for " + std::to_string(Link::kSilentPeriods * settings_.aliveSeconds) + " s");
      } else {
        connection_.link->Tick(now);
      }
    }
    if (now >= nextCallLogPoll_) PollCallLog();
    if (settings_.role == Role::Connect && connection_.fd < 0 && now >= nextConnect_) Connect();
  }

  void PollCallLog() {
    nextCallLogPoll_ = Clock::now() + kCallLogPoll;
    const LogPosition before = state_.log;
    const std::size_t answers = state_.answers.size(), waiting = state_.wakeUps.size();
    std::vector<std::string> notes;
    try {
      for (const std::string& line : ReadNewCallLines(state_.log))
        TakeCallLine(state_, line, settings_.answerMinutes, notes);
      logFailure_.clear();
    } catch (const Failure& failure) {
      // Said once, not every second, until it changes or calls.log reads again.
      if (failure.what() != logFailure_) Say(Priority::Error, EscapeText(failure.what()));
      logFailure_ = failure.what();
    }
    ExpireWakeUps(state_, std::time(nullptr), settings_.answerMinutes, notes);
    for (const std::string& note : notes) Say(Priority::Info, note);
    if (state_.log != before || state_.answers.size() != answers || state_.wakeUps.size() != waiting)
      dirty_ = true;
    Save();
  }

  void Save() {
    if (!dirty_) return;
    SaveState(dataDir_, state_);
    dirty_ = false;
  }

  // The answers not sent on this link, while it is up and the PMS reads.
  void SendAnswers() {
    Link* link = connection_.link ? &*connection_.link : nullptr;
    if (link == nullptr || !link->Up()) return Output();
    Save();
    bool sent = false;
    for (const Answer& answer : state_.answers) {
      if (connection_.out.size() > kOutputBound) break;
      if (answer.id <= link->SentUpTo()) continue;
      link->SendAnswer(answer.id, answer.record);
      sent = true;
    }
    if (sent) link->EndAnswers(Clock::now());
    Output();
  }

  void Output() {
    if (connection_.link) connection_.out += connection_.link->TakeOutput();
    WriteOut();
  }

  void WriteOut() {
    while (connection_.fd >= 0 && !connection_.out.empty()) {
      ssize_t sent =
          send(connection_.fd, connection_.out.data(), connection_.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (sent < 0) return Drop(std::strerror(errno));
      connection_.out.erase(0, static_cast<std::size_t>(sent));
    }
  }

  void End() {
    if (connection_.link) {
      connection_.link->End();
      Output();
      Say(Priority::Notice, "link to the PMS at " + connection_.peer + " ended (LE)");
    }
    Save();
  }

  std::filesystem::path dataDir_;
  const Settings& settings_;
  State state_;
  bool dirty_ = false;
  std::string logFailure_;  // why calls.log could not be read, as last said
  int listener_ = -1;
  Connection connection_;
  Clock::time_point nextCallLogPoll_ = Clock::now();
  Clock::time_point nextConnect_ = Clock::now();
  std::chrono::seconds backoff_ = kFirstBackoff;
};

}  // namespace

std::vector<Record> LinkDescription() {
  Record ld{"LD", {}};
  ld.Add("V#", kVersion).Add("IF", "PB");
  return {ld,
          Described("GI", "RNGNGLGAGD"),
          Described("GO", "RN"),
          Described("GC", "RNROGNGLGD"),
          Described("WR", "RNDATI"),
          Described("WC", "RNDATI"),
          Described("WA", "RNDATIAS")};
}

void RunService(const std::filesystem::path& dataDir, const Settings& settings) {
  Service service(dataDir, settings);
  service.Run();
}

}  // namespace wkup::pms
