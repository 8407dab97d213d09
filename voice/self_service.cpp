#include "voice/self_service.h"

#include "base/cp437.h"
#include "base/failure.h"
#include "records/record.h"
#include "voice/call_log.h"
#include "voice/phone_orders.h"

namespace wkup::voice {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kByTelephone[] = "By telephone";

}  // namespace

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
  PhoneOrders orders;
  if (!trial_) {
    try {
      orders = OrdersOfTelephone(event.number, std::time(nullptr));
    } catch (const Failure& failure) {
      Log(event.number, std::string("by phone: cannot read the orders: ") + failure.what());
      allowed = false;
    }
  }
  PhoneDialogue dialogue(allowed, std::move(orders), settings_.selfServiceOrders);
  auto [at, added] = calls_.emplace(event.id, Call{event.number, CallerName(event.name), dialogue, 0, false, {}});
  Answer(event.id, at->second, at->second.dialogue.Start());
}

// Refused by the engine before any answer (403, 486): logged once a minute
// for each caller.
void SelfService::Refused(const CallInEvent& event) {
  std::optional<RefusalLog::Line> line =
      refusals_.Take(event.caller, event.number.empty() ? "anonymous" : event.number, event.refusal, Clock::now());
  if (line) Log(line->number, "by phone: refused (" + line->reason + ")");
}

std::optional<PhoneOutcome> SelfService::Apply(const Call& call, const PhoneDialogue::Reply& chosen) {
  PhoneOutcome outcome;
  try {
    outcome = trial_ ? call.dialogue.Trial(chosen)
                     : ApplyByPhone(call.number, call.name, chosen.time, settings_.selfServiceOrders,
                                    std::time(nullptr));
  } catch (const Failure& failure) {
    Log(call.number, std::string("by phone: not changed: ") + failure.what());
    return std::nullopt;
  }
  switch (outcome.change) {
    case PhoneChange::Added:
    case PhoneChange::Changed:
      Log(call.number,
          "by phone: " + outcome.set.time + " set for " + call.number + " (" + outcome.set.plan.DaysText() + ")",
          call.name);
      break;
    case PhoneChange::Cancelled:
      Log(call.number,
          "by phone: cancelled for " + call.number +
              (outcome.cancelled > 1 ? " (" + std::to_string(outcome.cancelled) + " orders)" : ""),
          call.name);
      break;
    case PhoneChange::NothingToCancel: break;
  }
  return outcome;
}

void SelfService::Answer(int id, Call& call, PhoneDialogue::Reply reply) {
  if (reply.change) reply = call.dialogue.Done(Apply(call, reply));
  if (reply.say.empty() && !reply.hangUp) return;
  call.playing = true;  // until all is said; for good once the hang-up is asked for
  std::vector<fs::path> prompts;
  try {
    for (const std::string& text : reply.say) prompts.push_back(messages_.Spoken(text));
  } catch (const Failure& failure) {
    Log(call.number, std::string("by phone: cannot make a prompt: ") + failure.what());
    engine_.HangUp(id);
    return;
  }
  if (prompts.empty()) {
    engine_.HangUp(id);
    return;
  }
  call.said += 1;
  engine_.Say(id, prompts, call.said, reply.hangUp);
}

void SelfService::Tick() {
  auto now = Clock::now();
  for (const RefusalLog::Line& line : refusals_.Flush(now))
    Log(line.number, "by phone: refused (" + line.reason + ")");
  for (auto& [id, call] : calls_)
    if (!call.playing && now - call.quietSince >= call.dialogue.Patience())
      Answer(id, call, call.dialogue.Quiet());
}

void SelfService::Log(const std::string& number, const std::string& text, const std::string& name) const {
  if (trial_) return;
  CallLog log(dataDir_ / "calls.log", "self-service", number);
  log.SetQuiet(true);
  if (!name.empty()) log.SetName(name);
  log.Record(text);
}

}  // namespace wkup::voice
