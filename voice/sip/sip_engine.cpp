#include "voice/sip/sip_engine.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <map>
#include <thread>
#include <utility>

#include "base/failure.h"
#include "base/stop_signals.h"
#include "voice/dial.h"
#include "voice/message.h"
#include "voice/sip/call_audio.h"
#include "voice/sip/mailbox.h"
#include "voice/sip/net_address.h"
#include "voice/sip/user_agent.h"

namespace wkup::voice {

namespace sip {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr milliseconds kWaitStep{100};  // how often a wait looks for a stop signal

std::string UserOf(const std::string& uri) {
  size_t colon = uri.find(':');
  size_t at = uri.find('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon) return "";
  return uri.substr(colon + 1, at - colon - 1);
}

}  // namespace

SipEngine::SipEngine(const Settings& settings) : settings_(settings), audio_(settings_) {}

SipEngine::~SipEngine() { Stop(); }

void SipEngine::Start() {
  Stop();
  UaConfig config = MakeUaConfig(settings_);
  mailbox_ = std::make_unique<Mailbox>();
  ua_ = std::make_unique<UserAgent>(std::move(config), *mailbox_, dropped_);
  // The SIP thread leaves the stop signals to this one.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  thread_ = std::thread([ua = ua_.get()] { ua->Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::string failure;
  bool ready = false;
  {
    std::unique_lock<std::mutex> lock(mailbox_->mutex);
    while (!mailbox_->ready && mailbox_->failure.empty() && !mailbox_->ended && StopSignal() == 0)
      mailbox_->changed.wait_for(lock, kWaitStep);
    ready = mailbox_->ready;
    failure = mailbox_->failure;
  }
  if (ready) return;
  Stop();
  CheckStop();
  Fail(FailureKind::Io, failure.empty() ? "the SIP stack ended" : failure);
}

void SipEngine::Begin(const CallRequest& request) {
  auto dial = std::make_unique<DialRequest>();
  dial->request = request;
  try {
    if (!ua_) Fail(FailureKind::Io, "the engine is not started");
    dial->uri = BuildSipUri(settings_.sipUri, request.number);
    dial->audio = audio_.Get(request.message, request.acknowledge, request.snoozeMinutes, request.acknowledgePrompt,
                             request.snoozePrompt, request.plays);
  } catch (const Failure& failure) {
    Finished refused{request.id, {Outcome::Failed, failure.what()}, false};
    refused.dialled = false;
    refused_.push_back(std::move(refused));
    return;
  }
  ua_->PostBegin(std::move(dial));
}

std::vector<Finished> SipEngine::Poll(milliseconds timeout, std::vector<Progress>* progress) {
  std::vector<Finished> done = std::exchange(refused_, {});
  if (!mailbox_) return done;
  auto deadline = Clock::now() + timeout;
  for (bool woken = false;;) {
    mailbox_->Drain();  // before looking, so that a change after the look is seen by poll
    bool callIns = false;
    {
      std::lock_guard<std::mutex> lock(mailbox_->mutex);
      callIns = !mailbox_->callIns.empty();
      for (Finished& finished : mailbox_->finished) done.push_back(std::move(finished));
      mailbox_->finished.clear();
      if (progress) progress->insert(progress->end(), mailbox_->steps.begin(), mailbox_->steps.end());
      mailbox_->steps.clear();
    }
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (!done.empty() || callIns || woken || StopSignal() != 0 || left.count() <= 0) break;
    pollfd fds[] = {{mailbox_->Fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
    int ready = poll(fds, wake_ >= 0 ? 2 : 1, static_cast<int>(std::min(left, kWaitStep).count()));
    woken = ready > 0 && wake_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return done;
}

std::vector<CallInEvent> SipEngine::TakeCallIns() {
  if (!mailbox_) return {};
  std::lock_guard<std::mutex> lock(mailbox_->mutex);
  return std::exchange(mailbox_->callIns, {});
}

// The prompts one after the other, a short pause between two.
void SipEngine::Say(int id, const std::vector<std::filesystem::path>& prompts, int number, bool hangUp) {
  if (!ua_) return;
  const std::string pause(kSampleRate * 2 * 3 / 10, '\0');
  std::string samples;
  for (const std::filesystem::path& prompt : prompts) {
    auto found = promptSamples_.find(prompt.string());
    if (found == promptSamples_.end())
      found = promptSamples_.emplace(prompt.string(), ReadWavSamples(prompt)).first;
    if (!samples.empty()) samples += pause;
    samples += found->second;
  }
  auto say = std::make_unique<SayRequest>();
  say->id = id;
  say->audio = EncodeAudio(samples);
  say->number = number;
  say->hangUp = hangUp;
  ua_->PostSay(std::move(say));
}

void SipEngine::HangUp(int id) {
  if (!ua_) return;
  auto say = std::make_unique<SayRequest>();
  say->id = id;
  ua_->PostSay(std::move(say));
}

std::string SipEngine::NotReady() const {
  if (!mailbox_) return "";
  std::lock_guard<std::mutex> lock(mailbox_->mutex);
  return mailbox_->notReady;
}

bool SipEngine::WakeOn(int fd) {
  wake_ = fd;
  return true;
}

void SipEngine::Stop() {
  if (thread_.joinable()) {
    ua_->PostStop();
    thread_.join();
  }
  ua_.reset();
  mailbox_.reset();
  refused_.clear();
}

UaConfig MakeUaConfig(const Settings& settings) {
  UaConfig config;
  config.fromUri = !settings.account.empty()
                       ? settings.account
                       : "sip:" + (settings.callerNumber.empty() ? std::string("wakeup") : settings.callerNumber) +
                             "@localhost";
  config.fromName = settings.callerName;
  config.contactUser = UserOf(config.fromUri);
  if (config.contactUser.empty()) config.contactUser = "wakeup";
  config.authUser = settings.authUser.empty() ? config.contactUser : settings.authUser;
  config.password = settings.password;
  config.ringSeconds = settings.ringSeconds;
  config.keyWaitSeconds = settings.keyWaitSeconds;
  // Requests go to the registrar as outbound proxy, else to the host of
  // sip_uri; by address, so that the stack needs no DNS of its own.
  bool viaRegistrar = !settings.registrar.empty();
  std::string target = viaRegistrar ? settings.registrar : FillNumber(settings.sipUri, "0");
  std::string what = viaRegistrar ? "registrar" : "SIP";
  config.tls = settings.transport == SipTransport::Tls;
  HostPort host = UriHost(target, config.tls ? 5061 : 5060);
  std::string address = ResolveHost(host.host, what);
  std::string at = JoinHostPort(address, host.port);
  // libre writes each route as "Route: <ROUTE;lr>".
  if (viaRegistrar || address != host.host || config.tls)
    config.route = "sip:" + at + (config.tls ? ";transport=tls" : "");
  if (viaRegistrar && !settings.account.empty()) config.registrar = settings.registrar;
  config.registrarAt = target + " (" + at + ")";
  config.answerCalls = settings.selfService;
  if (viaRegistrar) config.peer = at;
  config.rooms = settings.selfServiceNumbers;
  config.identity = settings.selfServiceIdentity;
  config.callInChannels = static_cast<size_t>(settings.selfServiceChannels);
  config.tlsHost = host.host;
  config.tlsCaPem = settings.tlsCaPem;
  config.tlsCertificatePem = settings.tlsCertificatePem;
  config.tlsKeyPem = settings.tlsKeyPem;
  config.media = config.tls ? settings.mediaEncryption : MediaEncryption::None;
  config.localAddress = LocalAddress(settings.interface, address, host.port, what + " " + target);
  return config;
}

}  // namespace sip

std::unique_ptr<CallEngine> MakeSipEngine(const Settings& settings) {
  return std::make_unique<sip::SipEngine>(settings);
}

}  // namespace wkup::voice
