#include "voice/self_service.h"

#include "base/cp437.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "records/live_orders.h"
#include "records/record.h"
#include "voice/call_log.h"
#include "voice/message.h"

namespace wkup::voice {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kSilence{10};  // a caller silent this long is hung up on
constexpr int kTries = 3;                     // times not a time may be entered
constexpr char kByTelephone[] = "By telephone";

std::string Words(const std::string& hhmm) {
  std::optional<ClockTime> clock = ParseClockTime(hhmm);
  return clock ? ClockTimeWords(*clock) : hhmm;
}

}  // namespace

const char kNotAvailableText[] = "The wake-up service is not available for this telephone. Goodbye.";
const char kEnterTimeText[] = "Enter the time as four digits.";
const char kChoicesText[] = "Press 1 to confirm, 2 to cancel your wake-up call, or star to start again.";
const char kNotATimeText[] = "That is not a time of day.";
const char kCancelledText[] = "Your wake-up call is cancelled. Goodbye.";
const char kNothingToCancelText[] = "There is no wake-up call to cancel. Goodbye.";
const char kGoodbyeText[] = "Goodbye.";
const char kNotChangedText[] =
    "Sorry, your wake-up call could not be changed. Please call the front desk. Goodbye.";

std::string IsSetText(const std::string& hhmm) { return "Your wake-up call is set for " + Words(hhmm) + "."; }
std::string ReadBackText(const std::string& hhmm) { return Words(hhmm) + "."; }
std::string SetDoneText(const std::string& hhmm) {
  return "Your wake-up call is set for " + Words(hhmm) + ". Goodbye.";
}

std::string CallerName(std::string_view displayName) {
  std::string_view text = displayName;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  // A quoted pair stands for its second character; a token holds no backslash.
  std::string unquoted;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    unquoted += text[i];
  }
  std::string stored = Utf8ToCp437Text(unquoted);
  size_t first = stored.find_first_not_of(' ');
  stored = first == std::string::npos ? "" : stored.substr(first);
  if (stored.size() > kNameField.width) stored.resize(kNameField.width);
  while (!stored.empty() && stored.back() == ' ') stored.pop_back();
  return stored.empty() ? kByTelephone : stored;
}

std::optional<std::string> WakeTimeFor(const std::string& number) {
  std::vector<LiveOrder> orders = FindLiveOrders(number);
  if (orders.empty()) return std::nullopt;
  return std::string(kWakeTimeField.Of(orders.front().record));
}

PhoneChange ApplyByPhone(const std::string& number, const std::string& name,
                         const std::optional<std::string>& hhmm) {
  PhoneChange change = PhoneChange::NothingToCancel;
  EditOrders([&](OrderEdit& orders) {
    std::vector<LiveOrder> found = orders.LiveFor(number);
    if (!found.empty() && hhmm) {
      // The desk's order, its Phone as typed and its days kept.
      WakeupRecord record = found.front().record;
      kWakeTimeField.Store(record, *hhmm);
      orders.Change(found.front(), record, found.front().plan);
      change = PhoneChange::Changed;
    } else if (!found.empty()) {
      orders.Cancel(found.front());
      change = PhoneChange::Cancelled;
    } else if (hhmm) {
      WakeupRecord record{};
      for (const RecordField& field : kRecordFields) field.Store(record, "");
      kNameField.Store(record, name);
      kPhoneField.Store(record, number);
      kWakeTimeField.Store(record, *hhmm);
      orders.Append(record);
      change = PhoneChange::Added;
    }
  });
  return change;
}

PhoneDialogue::PhoneDialogue(bool allowed, std::optional<std::string> current)
    : allowed_(allowed), current_(std::move(current)) {}

PhoneDialogue::Reply PhoneDialogue::Start() {
  Reply reply;
  if (!allowed_) {
    step_ = Step::Over;
    reply.say = {kNotAvailableText};
    reply.hangUp = true;
    return reply;
  }
  if (current_) reply.say.push_back(IsSetText(*current_));
  reply.say.push_back(kEnterTimeText);
  return reply;
}

PhoneDialogue::Reply PhoneDialogue::AskAgain(bool notATime) {
  Reply reply;
  digits_.clear();
  step_ = Step::Digits;
  if (notATime) {
    reply.say.push_back(kNotATimeText);
    if (++wrong_ >= kTries) {
      step_ = Step::Over;
      reply.say.push_back(kGoodbyeText);
      reply.hangUp = true;
      return reply;
    }
  }
  reply.say.push_back(kEnterTimeText);
  return reply;
}

PhoneDialogue::Reply PhoneDialogue::Key(char key) {
  Reply reply;
  if (step_ == Step::Over) return reply;
  if (key == '*') return AskAgain(false);
  if (step_ == Step::Digits) {
    if (key < '0' || key > '9') return reply;
    digits_ += key;
    if (digits_.size() < 4) return reply;
    if (!ParseClockTime(digits_)) return AskAgain(true);
    step_ = Step::Confirm;
    reply.say = {ReadBackText(digits_), kChoicesText};
    return reply;
  }
  if (key == '1' || key == '2') {
    step_ = Step::Over;
    reply.change = true;
    if (key == '1') reply.time = digits_;
  }
  return reply;
}

PhoneDialogue::Reply PhoneDialogue::Done(bool cancelled, bool ok) const {
  Reply reply;
  reply.hangUp = true;
  if (!ok)
    reply.say = {kNotChangedText};
  else if (!cancelled)
    reply.say = {SetDoneText(digits_)};
  else
    reply.say = {current_ ? kCancelledText : kNothingToCancelText};
  return reply;
}

void SelfService::Handle(const CallInEvent& event) {
  if (event.kind == CallInEvent::Kind::Arrived) {
    Arrived(event);
    return;
  }
  if (event.kind == CallInEvent::Kind::Refused) {
    Refused(event);
    return;
  }
  auto found = calls_.find(event.id);
  if (found == calls_.end()) return;
  Call& call = found->second;
  switch (event.kind) {
    case CallInEvent::Kind::Key:
      call.playing = false;
      call.quietSince = Clock::now();
      Answer(event.id, call, call.dialogue.Key(event.key));
      break;
    case CallInEvent::Kind::Said:
      if (event.said == call.said) {
        call.playing = false;
        call.quietSince = Clock::now();
      }
      break;
    case CallInEvent::Kind::Ended: calls_.erase(found); break;
    case CallInEvent::Kind::Arrived:
    case CallInEvent::Kind::Refused: break;
  }
}

// Admitted by the engine: a room's number through the trusted registrar.
void SelfService::Arrived(const CallInEvent& event) {
  bool allowed = true;
  std::optional<std::string> current;
  if (!trial_) {
    try {
      current = WakeTimeFor(event.number);
    } catch (const Failure& failure) {
      Log(event.number, std::string("by phone: cannot read the orders: ") + failure.what());
      allowed = false;
    }
  }
  auto [at, added] = calls_.emplace(
      event.id, Call{event.number, CallerName(event.name), PhoneDialogue(allowed, current), 0, false, {}});
  Answer(event.id, at->second, at->second.dialogue.Start());
}

// Refused by the engine before any answer (403, 486): logged once a minute
// for each caller.
void SelfService::Refused(const CallInEvent& event) {
  std::optional<RefusalLog::Line> line =
      refusals_.Take(event.caller, event.number.empty() ? "anonymous" : event.number, event.refusal, Clock::now());
  if (line) Log(line->number, "by phone: refused (" + line->reason + ")");
}

void SelfService::Answer(int id, Call& call, PhoneDialogue::Reply reply) {
  if (reply.change) {
    bool ok = true;
    bool cancelled = !reply.time;
    try {
      PhoneChange change = trial_ ? PhoneChange::Changed : ApplyByPhone(call.number, call.name, reply.time);
      if (trial_) change = reply.time ? PhoneChange::Changed : PhoneChange::Cancelled;
      if (change == PhoneChange::Added || change == PhoneChange::Changed)
        Log(call.number, "by phone: " + *reply.time + " set for " + call.number, call.name);
      else if (change == PhoneChange::Cancelled)
        Log(call.number, "by phone: cancelled for " + call.number, call.name);
    } catch (const Failure& failure) {
      ok = false;
      Log(call.number, std::string("by phone: not changed: ") + failure.what());
    }
    reply = call.dialogue.Done(cancelled, ok);
  }
  if (reply.say.empty()) return;
  std::vector<fs::path> prompts;
  try {
    for (const std::string& text : reply.say) prompts.push_back(messages_.Spoken(text));
  } catch (const Failure& failure) {
    Log(call.number, std::string("by phone: cannot make a prompt: ") + failure.what());
    engine_.HangUp(id);
    return;
  }
  call.said += 1;
  call.playing = true;
  engine_.Say(id, prompts, call.said, reply.hangUp);
}

void SelfService::Tick() {
  auto now = Clock::now();
  for (const RefusalLog::Line& line : refusals_.Flush(now)) Log(line.number, "by phone: refused (" + line.reason + ")");
  for (auto& [id, call] : calls_) {
    if (call.playing || now - call.quietSince < kSilence) continue;
    call.playing = true;  // once
    engine_.HangUp(id);
  }
}

void SelfService::Log(const std::string& number, const std::string& text, const std::string& name) const {
  if (trial_) return;
  CallLog log(dataDir_ / "calls.log", "self-service", number);
  log.SetQuiet(true);
  if (!name.empty()) log.SetName(name);
  log.Record(text);
}

}  // namespace wkup::voice
