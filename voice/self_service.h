// Wake-up calls set by the guest's own telephone (self_service): who may,
// what the caller hears and presses, and the change made to the orders.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "voice/admission.h"
#include "voice/call_engine.h"
#include "voice/phone_dialogue.h"
#include "voice/service_messages.h"
#include "voice/settings.h"

namespace wkup::voice {

// The order's Name for the caller's display name as the From header holds
// it: a quoted-string unquoted once (RFC 3261: \" is ", \\ is \), decoded
// as UTF-8 into code page 437 (a look-alike or ? for a character it
// lacks), control characters dropped, cut to the field; "By telephone"
// for none. Never escaped: the record holds the name itself, and whatever
// shows it escapes it.
std::string CallerName(std::string_view displayName);

// The dialer's side of calls to the account: each call's dialogue driven
// by the engine's events, the orders changed, calls.log written.
class SelfService {
 public:
  // The prompts are spoken into messages. trial: the caller hears
  // everything, but nothing is stored or logged ("zfax test answer").
  SelfService(const Settings& settings, std::filesystem::path dataDir, CallEngine& engine,
              const ServiceMessages& messages, bool trial = false)
      : settings_(settings), dataDir_(std::move(dataDir)), engine_(engine), messages_(messages), trial_(trial) {}
  void Handle(const CallInEvent& event);
  // Answers the callers quiet for their dialogue's patience; logs the
  // refusals counted.
  void Tick();
  bool Busy() const { return !calls_.empty(); }

 private:
  struct Call {
    std::string number;
    std::string name;
    PhoneDialogue dialogue;
    int said = 0;  // the last Say's number
    bool playing = false;
    std::chrono::steady_clock::time_point quietSince;
  };
  void Arrived(const CallInEvent& event);
  void Refused(const CallInEvent& event);
  void Answer(int id, Call& call, PhoneDialogue::Reply reply);
  // Makes the change chosen and logs it; none when it failed.
  std::optional<PhoneOutcome> Apply(const Call& call, const PhoneDialogue::Reply& chosen);
  void Log(const std::string& number, const std::string& text, const std::string& name = "") const;

  const Settings& settings_;
  std::filesystem::path dataDir_;
  CallEngine& engine_;
  const ServiceMessages& messages_;
  bool trial_;
  std::map<int, Call> calls_;
  RefusalLog refusals_;
};

}  // namespace wkup::voice
