#include "voice/sip_engine.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "base/failure.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "base/subprocess.h"
#include "voice/baresip_control.h"
#include "voice/dial.h"
#include "voice/message.h"

namespace wkup::voice {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr seconds kStartTime{10};     // from start to the control connection
constexpr seconds kRegisterTime{20};  // for the registrar's answer
constexpr seconds kCallSlack{15};     // beyond the message's length
constexpr seconds kHangupTime{5};     // from a hang-up to its CALL_CLOSED
constexpr seconds kLostTime{45};      // a dialled call that baresip never names
constexpr seconds kRelogTime{30};     // for a lost registration to come back
constexpr seconds kLifetime{86400};   // baresip quits by itself after this
constexpr int kKeptOutputLines = 20;

bool IsSipStatus(const std::string& reason) {
  return reason.size() >= 3 && reason[0] >= '3' && reason[0] <= '6' && isdigit(reason[1]) && isdigit(reason[2]);
}

bool StartsWithAny(const std::string& text, std::initializer_list<const char*> heads) {
  for (const char* head : heads)
    if (text.rfind(head, 0) == 0) return true;
  return false;
}

// program as PATH finds it; fails as starting it would.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  errno = ENOENT;
  FailErrno("cannot start " + program);
}

// baresip, made to die with its parent (even one killed by SIGKILL) by
// setpriv from util-linux.
std::vector<std::string> BaresipCommand(const fs::path& configDir) {
  std::string baresip = OnPath("baresip");
  const char* setpriv = access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "setpriv";
  return {setpriv,
          "--pdeathsig",
          "KILL",
          "--",
          baresip,
          "-f",
          configDir.string(),
          "-t",
          std::to_string(kLifetime.count())};
}

fs::path ModulePath() {
  for (const char* dir :
       {"/usr/lib/baresip/modules", "/usr/local/lib/baresip/modules", "/usr/lib/x86_64-linux-gnu/baresip/modules",
        "/usr/lib/aarch64-linux-gnu/baresip/modules"})
    if (access((fs::path(dir) / "ctrl_tcp.so").c_str(), R_OK) == 0) return dir;
  return "/usr/lib/baresip/modules";
}

std::string AccountAddress(const Settings& settings) {
  if (!settings.account.empty()) return settings.account;
  std::string user = settings.callerNumber.empty() ? "wakeup" : settings.callerNumber;
  return "sip:" + user + "@localhost";
}

std::string Field(const ControlMessage& message, const std::string& key) {
  auto found = message.find(key);
  return found == message.end() ? "" : found->second;
}

// One attempt, from Begin to its Finished.
struct Call {
  CallRequest request;
  std::string uri;
  fs::path audio;  // the message, played as often as it is to be
  seconds audioLength{0};
  std::string id;  // baresip's, once an event named it
  int line = 0;    // the user agent placing it
  bool dialSent = false;
  Clock::time_point dialled{};
  Clock::time_point answeredAt{};
  Clock::time_point hungUpAt{};
  bool hungUp = false;
  CallTrace trace;
};

class SipEngine : public CallEngine {
 public:
  explicit SipEngine(const Settings& settings) : settings_(settings) {}
  ~SipEngine() override { Stop(); }

  void Start() override;
  void Begin(const CallRequest& request) override;
  std::vector<Finished> Poll(milliseconds timeout, std::vector<Progress>* progress) override;
  void Stop() override;

 private:
  void StartBaresip();
  void AwaitRegistration();
  void Step(const std::string& step, int id = 0) { steps_.push_back({id, step}); }
  void Finish(Call& call, CallResult result);
  void FinishAll(const std::string& reason);
  void DialWaiting();
  void Hangup(Call& call);
  // Commands run by the user agent of line (selected first, in the same write).
  void SendOnLine(int line, std::vector<BaresipControl::Command> commands);
  void CreateLines();
  void Handle(const ControlMessage& message);
  void HandleCallEvent(const std::string& type, const ControlMessage& message);
  void HandleRegistration(const std::string& type, const ControlMessage& message);
  void CheckDeadlines();
  void DrainOutput();
  std::string Masked(std::string text) const { return MaskSecret(std::move(text), settings_.password); }
  std::string LastOutput() const;
  // Why baresip can no longer be used.
  std::string Gone() const {
    std::string why = baresip_ && baresip_->Ended() ? "baresip " + DescribeStatus(baresip_->Status())
                                                    : "baresip closed its control interface";
    std::string last = LastOutput();
    return last.empty() ? why : why + ": " + last;
  }
  // Messages within timeout; none once a stop signal has come.
  std::vector<ControlMessage> ReadControl(milliseconds timeout);
  Call* ByToken(const std::string& token);
  Call* ById(const std::string& id);
  Call* Unnamed(const std::string& peerUri);
  std::pair<fs::path, seconds> Audio(const fs::path& message, bool acknowledge);

  Settings settings_;
  std::unique_ptr<TempDir> work_;
  std::unique_ptr<Subprocess> baresip_;
  std::unique_ptr<BaresipControl> control_;
  fs::path silence_;
  bool registered_ = false;
  bool registering_ = false;
  std::string registerFailure_;
  Clock::time_point lostRegistration_{};
  std::string lostReason_;
  int cursor_ = 0;                   // where "uanext" stands
  bool stopping_ = false;            // in Stop: waits for the hang-ups even after a stop signal
  std::vector<int> lineCall_;        // request placed by each line, 0 when free
  std::map<int, Call> calls_;        // by request id
  std::deque<int> waiting_;          // not dialled yet, in order
  std::set<std::string> forgotten_;  // ids of calls already reported
  std::map<std::pair<std::string, bool>, std::pair<fs::path, seconds>> audio_;
  std::string prompt_;  // samples of acknowledge_text
  std::vector<Finished> finished_;
  std::vector<Progress> steps_;
  std::deque<std::string> output_;
  std::string partialLine_;
  int audioFiles_ = 0;
};

void SipEngine::Start() {
  Stop();
  work_ = std::make_unique<TempDir>("zfax-sip");
  silence_ = work_->path() / "silence.wav";
  // Silence that outlasts any ringing, so that early media never ends a call.
  WriteSmallFile(silence_, WavFile(std::string(size_t(kSampleRate) * 2 * (settings_.ringSeconds + 60), '\0')));
  // The account (with its password) goes over the control connection, so
  // that no event of its registration is missed and no file holds it.
  WriteSmallFile(work_->path() / "accounts", "", 0600);
  StartBaresip();
  AwaitRegistration();
}

void SipEngine::StartBaresip() {
  // A port taken by someone else between asking and binding is seen by
  // ListensOn; a few tries find a free one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = FreeLoopbackPort();
    WriteSmallFile(work_->path() / "config", BaresipConfig(settings_, port), 0600);
    baresip_ = std::make_unique<Subprocess>(BaresipCommand(work_->path()));
    auto deadline = Clock::now() + kStartTime;
    while (Clock::now() < deadline && !baresip_->Ended()) {
      CheckStop();
      DrainOutput();
      if (ListensOn(baresip_->Pid(), port)) {
        control_ = std::make_unique<BaresipControl>();
        if (control_->Connect(port)) return;
      }
      baresip_->WaitFor(milliseconds(50));
    }
    DrainOutput();
    baresip_->Signal(SIGKILL);
    baresip_->Wait();
    if (!baresip_->Ended() || Succeeded(baresip_->Status()) || Clock::now() >= deadline) break;
  }
  std::string why = baresip_ && baresip_->Ended() ? "baresip " + DescribeStatus(baresip_->Status())
                                                  : "baresip did not open its control interface";
  std::string last = LastOutput();
  Fail(FailureKind::Io, why + (last.empty() ? "" : ": " + last));
}

// Each call has a user agent of its own (a line: the account without
// registration), so that switching its audio or hanging it up touches no
// other call: baresip's commands act on its current user agent.
void SipEngine::CreateLines() {
  std::string line = BaresipAccount(settings_, silence_, false);
  line.pop_back();
  std::vector<BaresipControl::Command> commands;
  for (int i = 0; i < settings_.channels; ++i) commands.push_back({"uanew", line, "line"});
  control_->Send(commands);
  int answered = 0, created = 0;
  for (auto deadline = Clock::now() + kStartTime;
       control_ && answered < settings_.channels && Clock::now() < deadline;) {
    CheckStop();
    for (const ControlMessage& message : ReadControl(milliseconds(200))) {
      if (Field(message, "token") != "line") {
        Handle(message);
        continue;
      }
      ++answered;
      if (Field(message, "ok") == "true") ++created;
    }
  }
  if (created != settings_.channels) {
    Stop();
    Fail(FailureKind::Io, "baresip did not make the account's lines: " + Masked(LastOutput()));
  }
  lineCall_.assign(settings_.channels + 1, 0);
  cursor_ = 0;
}

void SipEngine::SendOnLine(int line, std::vector<BaresipControl::Command> commands) {
  // "uanext" steps a cursor of its own through the user agents, in the
  // order they were made, and makes the one it reaches the current one.
  // A whole round selects the cursor's line again for certain.
  int count = static_cast<int>(lineCall_.size());
  int steps = (line - cursor_ + count) % count;
  std::vector<BaresipControl::Command> all(steps == 0 ? count : steps, {"uanext", "", "uanext"});
  cursor_ = line;
  all.insert(all.end(), commands.begin(), commands.end());
  control_->Send(all);
}

void SipEngine::AwaitRegistration() {
  std::string account = BaresipAccount(settings_, silence_);
  account.pop_back();  // the line's end
  control_->Send({{"uanew", account, "uanew"}});
  bool created = false;
  registering_ = !settings_.registrar.empty();
  if (registering_) Step("registering " + settings_.account + " at " + settings_.registrar);
  auto deadline = Clock::now() + kRegisterTime;
  while ((!created || (registering_ && !registered_)) && registerFailure_.empty() && Clock::now() < deadline) {
    CheckStop();
    for (const ControlMessage& message : ReadControl(milliseconds(200))) {
      if (Field(message, "token") == "uanew") {
        created = Field(message, "ok") == "true";
        if (!created) registerFailure_ = "baresip refused the account: " + Field(message, "data");
      } else {
        Handle(message);
      }
    }
    if (!control_) registerFailure_ = Gone();
  }
  bool wasRegistering = registering_;
  registering_ = false;
  if (created && (registered_ || !wasRegistering)) {
    registered_ = true;
    CreateLines();
    return;
  }
  std::string reason = registerFailure_;
  if (reason.empty())
    reason = wasRegistering && created
                 ? "no answer from the registrar in " + std::to_string(kRegisterTime.count()) + " s"
                 : "baresip did not take the account";
  Stop();
  if (wasRegistering && created)
    Fail(FailureKind::Io, "registration of " + settings_.account + " failed: " + Masked(reason));
  Fail(FailureKind::Io, Masked(reason));
}

std::vector<ControlMessage> SipEngine::ReadControl(milliseconds timeout) {
  DrainOutput();
  // A stop signal (voice/stop_signals.h) cuts a wait short.
  if (!control_ || !control_->Connected() || (StopSignal() != 0 && !stopping_)) return {};
  try {
    return control_->Read(timeout);
  } catch (const Failure&) {
    control_.reset();
    baresip_->WaitFor(milliseconds(500));
    return {};
  }
}

void SipEngine::DrainOutput() {
  if (!baresip_) return;
  for (std::string chunk; !(chunk = baresip_->ReadSome(milliseconds(0))).empty();) {
    partialLine_ += chunk;
    for (size_t end; (end = partialLine_.find('\n')) != std::string::npos; partialLine_.erase(0, end + 1)) {
      std::string line = partialLine_.substr(0, end);
      line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\x1b' || c == '\r'; }),
                 line.end());
      if (line.empty()) continue;
      output_.push_back(line);
      if (output_.size() > kKeptOutputLines) output_.pop_front();
    }
  }
  if (!baresip_->Ended()) baresip_->WaitFor(milliseconds(0));
}

std::string SipEngine::LastOutput() const {
  for (auto line = output_.rbegin(); line != output_.rend(); ++line)
    if (line->find("rror") != std::string::npos || line->find("failed") != std::string::npos ||
        line->find("not found") != std::string::npos)
      return Masked(*line);
  return output_.empty() ? "" : Masked(output_.back());
}

std::pair<fs::path, seconds> SipEngine::Audio(const fs::path& message, bool acknowledge) {
  auto key = std::make_pair(message.string(), acknowledge);
  auto found = audio_.find(key);
  if (found != audio_.end()) return found->second;
  std::string samples = ReadWavSamples(message);
  if (acknowledge) {
    if (prompt_.empty()) prompt_ = SpokenSamples(settings_, settings_.acknowledgeText);
    samples += std::string(size_t(kSampleRate) / 2 * 2, '\0') + prompt_;
  }
  std::string played = RepeatedSamples(samples, settings_.plays);
  fs::path file = work_->path() / ("message-" + std::to_string(++audioFiles_) + ".wav");
  WriteSmallFile(file, WavFile(played));
  auto entry = std::make_pair(file, seconds(static_cast<int>(Seconds(played)) + 1));
  audio_[key] = entry;
  return entry;
}

void SipEngine::Begin(const CallRequest& request) {
  // baresip gone (ended after its day, or crashed) while no call was in
  // progress: a new one takes over.
  std::string restartFailure;
  if (baresip_ && !control_ && calls_.empty()) {
    try {
      Start();
    } catch (const Failure& failure) {
      restartFailure = failure.what();
    }
  }
  Call& call = calls_[request.id];
  call = Call{};
  call.request = request;
  try {
    if (!restartFailure.empty()) Fail(FailureKind::Io, restartFailure);
    if (!baresip_) Fail(FailureKind::Io, "the engine is not started");
    call.uri = BuildSipUri(settings_.sipUri, request.number);
    std::tie(call.audio, call.audioLength) = Audio(request.message, request.acknowledge);
  } catch (const Failure& failure) {
    Finish(call, {Outcome::Failed, Masked(failure.what())});
    return;
  }
  waiting_.push_back(request.id);
  DialWaiting();
}

// A call is dialled once the registrar has accepted the account and no
// other call to the same address still waits for baresip to name it (the
// first event of a call names it; calls are told apart by the address).
void SipEngine::DialWaiting() {
  if (!registered_ || !control_) return;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Call& call = calls_[*it];
    bool clash = false;
    for (const auto& [id, other] : calls_)
      if (other.dialSent && other.id.empty() && other.uri == call.uri) clash = true;
    auto free = std::find(lineCall_.begin() + 1, lineCall_.end(), 0);
    if (free == lineCall_.end()) break;
    if (clash) {
      ++it;
      continue;
    }
    call.line = static_cast<int>(free - lineCall_.begin());
    *free = call.request.id;
    SendOnLine(call.line, {{"dial", call.uri, "dial " + std::to_string(call.request.id)}});
    call.dialSent = true;
    call.dialled = Clock::now();
    Step("dialling " + call.uri, call.request.id);
    it = waiting_.erase(it);
  }
}

// "callfind" makes the call baresip's current one, and "hangup" ends the
// current call; sent in one write, nothing runs in between.
void SipEngine::Hangup(Call& call) {
  if (call.hungUp) return;
  call.hungUp = true;
  call.hungUpAt = Clock::now();
  if (call.id.empty() || !control_) return;
  SendOnLine(call.line, {{"callfind", call.id, "find " + std::to_string(call.request.id)},
                         {"hangup", "", "hangup " + std::to_string(call.request.id)}});
}

void SipEngine::Finish(Call& call, CallResult result) {
  result.detail = Masked(result.detail);
  finished_.push_back({call.request.id, result, call.trace.key});
  if (call.line > 0 && call.line < static_cast<int>(lineCall_.size()) && lineCall_[call.line] == call.request.id)
    lineCall_[call.line] = 0;
  if (!call.id.empty()) forgotten_.insert(call.id);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), call.request.id), waiting_.end());
  calls_.erase(call.request.id);
}

void SipEngine::FinishAll(const std::string& reason) {
  while (!calls_.empty()) Finish(calls_.begin()->second, {Outcome::Failed, reason});
}

Call* SipEngine::ByToken(const std::string& token) {
  size_t blank = token.find(' ');
  if (blank == std::string::npos) return nullptr;
  auto found = calls_.find(std::atoi(token.c_str() + blank + 1));
  return found == calls_.end() ? nullptr : &found->second;
}

Call* SipEngine::ById(const std::string& id) {
  for (auto& [request, call] : calls_)
    if (call.id == id) return &call;
  return nullptr;
}

// The dialled call that an event of a call not named yet belongs to: the
// one to that address, or else the only one without a name.
Call* SipEngine::Unnamed(const std::string& peerUri) {
  Call* only = nullptr;
  int unnamed = 0;
  for (auto& [request, call] : calls_) {
    if (!call.dialSent || !call.id.empty()) continue;
    if (call.uri == peerUri) return &call;
    only = &call;
    ++unnamed;
  }
  return unnamed == 1 ? only : nullptr;
}

void SipEngine::Handle(const ControlMessage& message) {
  if (Field(message, "response") == "true") {
    std::string token = Field(message, "token");
    Call* call = ByToken(token);
    if (call && token.rfind("dial ", 0) == 0 && Field(message, "ok") != "true")
      Finish(*call, {Outcome::Failed, "baresip did not dial: " + Field(message, "data")});
    return;
  }
  if (Field(message, "event") != "true") return;
  std::string type = Field(message, "type");
  if (type.rfind("REGISTER_", 0) == 0)
    HandleRegistration(type, message);
  else if (Field(message, "class") == "call" || type == "AUDIO_ERROR")
    HandleCallEvent(type, message);
}

void SipEngine::HandleRegistration(const std::string& type, const ControlMessage& message) {
  std::string reason = Masked(Field(message, "param"));
  if (type == "REGISTER_OK") {
    if (!registered_) Step("registered (" + reason + ")");
    registered_ = true;
    lostRegistration_ = {};
  } else if (type == "REGISTER_FAIL") {
    Step("registration failed (" + reason + ")");
    if (registering_)
      registerFailure_ = reason.empty() ? "no reason given" : reason;
    else if (lostRegistration_ == Clock::time_point{})
      lostRegistration_ = Clock::now();
    lostReason_ = reason;
    registered_ = false;
  }
}

void SipEngine::HandleCallEvent(const std::string& type, const ControlMessage& message) {
  std::string id = Field(message, "id");
  if (id.empty() || forgotten_.count(id)) return;
  // Nobody here takes calls: an incoming one is left unanswered.
  if (Field(message, "direction") == "incoming") return;
  Call* call = ById(id);
  if (!call) {
    call = Unnamed(Field(message, "peeruri"));
    if (!call) return;
    call->id = id;
    if (call->hungUp) {  // ended before it had a name: end it now
      auto since = call->hungUpAt;
      call->hungUp = false;
      Hangup(*call);
      call->hungUpAt = since;
    }
  }
  const int request = call->request.id;
  if (type == "CALL_RINGING" || type == "CALL_PROGRESS") {
    if (!call->trace.ringing) Step("ringing", request);
    call->trace.ringing = true;
  } else if (type == "CALL_ESTABLISHED") {
    call->trace.answered = true;
    call->answeredAt = Clock::now();
    Step("answered", request);
    // The call's own message replaces the silence, from its beginning;
    // the message's end ends the call.
    SendOnLine(call->line, {{"callfind", id, "find " + std::to_string(request)},
                            {"ausrc", "aufile," + call->audio.string(), "ausrc " + std::to_string(request)}});
  } else if (type == "CALL_DTMF_START") {
    call->trace.key = true;
    Step("key " + Field(message, "param"), request);
    if (call->request.acknowledge) Hangup(*call);
  } else if (type == "CALL_CLOSED") {
    call->trace.reason = Field(message, "param");
    if (call->trace.answered)
      call->trace.seconds =
          static_cast<int>(std::chrono::duration_cast<seconds>(Clock::now() - call->answeredAt).count());
    CallResult result = ClassifyCall(call->trace, call->request.acknowledge, settings_.ringSeconds);
    Step("hung up (" + Masked(call->trace.reason) + ")", request);
    Finish(*call, result);
  }
}

void SipEngine::CheckDeadlines() {
  auto now = Clock::now();
  std::vector<int> lost;
  for (auto& [request, call] : calls_) {
    if (!call.dialSent) continue;
    if (call.hungUp) {
      if (now - call.hungUpAt > (call.id.empty() ? kLostTime : kHangupTime)) lost.push_back(request);
    } else if (call.trace.answered) {
      if (now - call.answeredAt > call.audioLength + kCallSlack) Hangup(call);
    } else if (now - call.dialled >= seconds(settings_.ringSeconds)) {
      call.trace.ringTimeout = true;
      Hangup(call);
    }
  }
  for (int request : lost) {
    Call& call = calls_[request];
    if (call.trace.reason.empty()) call.trace.reason = "no end reported by baresip";
    Finish(call, ClassifyCall(call.trace, call.request.acknowledge, settings_.ringSeconds));
  }
  if (!registered_ && lostRegistration_ != Clock::time_point{} && now - lostRegistration_ > kRelogTime) {
    for (int request : std::vector<int>(waiting_.begin(), waiting_.end()))
      Finish(calls_[request], {Outcome::Failed, "registration lost: " + lostReason_});
  }
}

std::vector<Finished> SipEngine::Poll(milliseconds timeout, std::vector<Progress>* progress) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (baresip_ && !control_) FinishAll(Gone());
    DialWaiting();
    CheckDeadlines();
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (!finished_.empty() || left.count() <= 0 || StopSignal() != 0) break;
    for (const ControlMessage& message : ReadControl(std::min(left, milliseconds(200)))) Handle(message);
  }
  if (progress) progress->insert(progress->end(), steps_.begin(), steps_.end());
  steps_.clear();
  return std::exchange(finished_, {});
}

void SipEngine::Stop() {
  stopping_ = true;
  if (baresip_ && control_) {
    for (auto& [request, call] : calls_) Hangup(call);
    try {
      auto deadline = Clock::now() + kHangupTime;
      while (!calls_.empty() && control_ && Clock::now() < deadline)
        for (const ControlMessage& message : ReadControl(milliseconds(100))) Handle(message);
      if (control_) control_->Send({{"quit", "", "quit"}});
    } catch (const Failure&) {
    }
  }
  FinishAll("the engine was stopped");
  control_.reset();
  if (baresip_ && !baresip_->WaitFor(milliseconds(2000))) {
    baresip_->Signal(SIGKILL);
    baresip_->Wait();
  }
  baresip_.reset();
  work_.reset();
  audio_.clear();
  lineCall_.clear();
  registered_ = false;
  stopping_ = false;
}

}  // namespace

CallResult ClassifyCall(const CallTrace& trace, bool acknowledge, int ringSeconds) {
  if (trace.answered) {
    if (acknowledge && !trace.key) return {Outcome::NoAnswer, "not acknowledged"};
    return {Outcome::Answered, std::to_string(trace.seconds) + " s"};
  }
  const std::string& reason = trace.reason;
  if (IsSipStatus(reason)) {
    if (StartsWithAny(reason, {"486", "600"})) return {Outcome::Busy, reason};
    if (StartsWithAny(reason, {"408", "480", "487"})) return {Outcome::NoAnswer, reason};
    return {Outcome::Failed, reason};
  }
  if (trace.ringTimeout && trace.ringing) return {Outcome::NoAnswer, "rang " + std::to_string(ringSeconds) + " s"};
  if (trace.ringTimeout) return {Outcome::Failed, "no response in " + std::to_string(ringSeconds) + " s"};
  return {Outcome::Failed, reason.empty() ? "call ended without an answer" : reason};
}

std::string BaresipConfig(const Settings& settings, int controlPort) {
  std::string config =
      "poll_method\tepoll\n"
      "sip_listen\t0.0.0.0:0\n"
      "call_max_calls\t" +
      std::to_string(settings.channels + 4) +
      "\n"
      "audio_player\taubridge,zfax\n"
      "audio_alert\taubridge,zfax\n"
      "module_path\t" +
      ModulePath().string() +
      "\n"
      "module\tg711.so\n"
      "module\taufile.so\n"
      "module\taubridge.so\n"
      "module_tmp\taccount.so\n"
      "module_app\tmenu.so\n"
      "module_app\tctrl_tcp.so\n"
      "ctrl_tcp_listen\t127.0.0.1:" +
      std::to_string(controlPort) +
      "\n"
      "statmode_default\toff\n"
      "ringback_disabled\tyes\n";
  if (!settings.interface.empty()) config += "net_interface\t" + settings.interface + "\n";
  return config;
}

std::string BaresipAccount(const Settings& settings, const fs::path& silence, bool registering) {
  std::string line;
  if (!settings.callerName.empty()) line += "\"" + settings.callerName + "\" ";
  line += "<" + AccountAddress(settings) + ">;audio_codecs=pcmu,pcma;answermode=manual;audio_source=aufile," +
          silence.string();
  if (!settings.registrar.empty()) line += ";outbound=\"" + settings.registrar + "\"";
  line += registering && !settings.registrar.empty() ? ";regint=3600" : ";regint=0";
  if (!settings.authUser.empty()) line += ";auth_user=" + settings.authUser;
  if (!settings.password.empty()) line += ";auth_pass=" + settings.password;
  return line + "\n";
}

std::string MaskSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "****");
  return text;
}

std::unique_ptr<CallEngine> MakeSipEngine(const Settings& settings) {
  return std::make_unique<SipEngine>(settings);
}

}  // namespace wkup::voice
