// The SIP engine: a user agent on libre inside zfax, its event loop in a
// thread of its own, placing up to settings.channels calls at once from
// one account with one registration. Its only sockets are the SIP socket
// and one RTP socket for each call in progress.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "voice/call_engine.h"
#include "voice/settings.h"
#include "voice/sip/call_audio.h"
#include "voice/sip/ua_config.h"

namespace wkup::voice {

std::unique_ptr<CallEngine> MakeSipEngine(const Settings& settings);

namespace sip {

class Mailbox;
class UserAgent;

class SipEngine : public CallEngine {
 public:
  explicit SipEngine(const Settings& settings);
  ~SipEngine() override;

  void Start() override;
  void Begin(const CallRequest& request) override;
  std::vector<Finished> Poll(std::chrono::milliseconds timeout,
                             std::vector<Progress>* progress = nullptr) override;
  void Stop() override;
  std::string NotReady() const override;
  uint64_t DroppedPackets() const override { return dropped_; }
  bool WakeOn(int fd) override;
  std::vector<CallInEvent> TakeCallIns() override;
  void Say(int id, const std::vector<std::filesystem::path>& prompts, int number, bool hangUp) override;
  void HangUp(int id) override;

 private:
  std::map<std::string, std::string> promptSamples_;  // by path, read once
  Settings settings_;
  AudioCache audio_;
  std::unique_ptr<Mailbox> mailbox_;
  std::unique_ptr<UserAgent> ua_;
  std::thread thread_;
  std::vector<Finished> refused_;     // attempts that never reached the SIP thread
  std::atomic<uint64_t> dropped_{0};  // RTP packets not of a call's far end, since the engine was made
  int wake_ = -1;
};

// The user agent's settings: the account, the registrar and the PBX
// looked up by address, the local address to send from. Fails naming the
// host that cannot be resolved or reached, or the network interface that
// does not exist.
UaConfig MakeUaConfig(const Settings& settings);

}  // namespace sip
}  // namespace wkup::voice
