// Wake-up calls set by the guest's own telephone (self_service): who may,
// what the caller hears and presses, and the change made to the orders.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice/admission.h"
#include "voice/call_engine.h"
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

// The wake-up time (four characters) of the first live order for the
// telephone number (FindLiveOrders: compared as it is dialled), read under
// the data directory's lock from the current directory's record file.
std::optional<std::string> WakeTimeFor(const std::string& number);

enum class PhoneChange { Added, Changed, Cancelled, NothingToCancel };

// Sets hhmm for number (its first live order's time changed, its Phone as
// the desk typed it and its days kept, or an order appended with name, the
// other fields blank), or with no hhmm marks that order deleted; in one step
// of EditOrders (records/live_orders.h).
PhoneChange ApplyByPhone(const std::string& number, const std::string& name,
                         const std::optional<std::string>& hhmm);

// One caller's way through the prompts. Each input returns what to say
// next; change is set once the caller has chosen.
class PhoneDialogue {
 public:
  struct Reply {
    std::vector<std::string> say;  // texts, in order
    bool hangUp = false;           // after saying them
    bool change = false;           // apply: set (time) or cancel (no time)
    std::optional<std::string> time;
  };
  // allowed: the caller may set a call; current: the time set now.
  PhoneDialogue(bool allowed, std::optional<std::string> current);
  Reply Start();
  Reply Key(char key);
  // What to say once the change was made (or failed).
  Reply Done(bool cancelled, bool ok) const;

 private:
  enum class Step { Digits, Confirm, Over };
  Reply AskAgain(bool notATime);
  bool allowed_;
  std::optional<std::string> current_;
  Step step_ = Step::Digits;
  std::string digits_;
  int wrong_ = 0;
};

// The prompts' texts.
extern const char kNotAvailableText[];
extern const char kEnterTimeText[];
extern const char kChoicesText[];
extern const char kNotATimeText[];
extern const char kCancelledText[];
extern const char kNothingToCancelText[];
extern const char kGoodbyeText[];
extern const char kNotChangedText[];
std::string IsSetText(const std::string& hhmm);
std::string ReadBackText(const std::string& hhmm);
std::string SetDoneText(const std::string& hhmm);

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
  // Ends the calls silent for 10 s; logs the refusals counted.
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
