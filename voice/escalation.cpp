#include "voice/escalation.h"

#include <unistd.h>

#include <cmath>
#include <set>

#include "base/call_line.h"
#include "base/cp437.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "base/text.h"
#include "voice/message.h"
#include "voice/order_check.h"

namespace wkup::voice {

namespace {

// To dial, ring and hang up, beyond the ring time, the sound and the key wait.
constexpr std::time_t kSetUpSeconds = 2;

// The words of a missed call, with the address of its order when there
// still is one that can be read.
void MakeEntry(PendingEscalation& escalation) {
  std::string address;
  try {
    if (std::optional<CallOrder> order = FindLiveOrder(Trim(escalation.number), escalation.message))
      address = TrimRight(kAddressField.Of(order->record));
  } catch (const Failure&) {
    // The orders cannot be read: the desk hears the call without the address.
  }
  DeskEntry entry = EscalationEntry(escalation.name, Trim(escalation.number), "", address);
  escalation.entry = entry.who;
  escalation.address = entry.where;
}

// "seven o'clock in the morning" for "07:00", else the text itself.
std::string TimeWords(const std::string& time) {
  std::string hhmm = time.size() == 5 ? time.substr(0, 2) + time.substr(3, 2) : time;
  std::optional<ClockTime> clock = ParseClockTime(hhmm);
  return clock ? ClockTimeWords(*clock) : time;
}

std::string Capital(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

DeskEntry EscalationEntry(const std::string& name, const std::string& number, const std::string& time,
                          const std::string& address) {
  std::string spokenNumber;
  for (char c : number)
    if (c >= '0' && c <= '9') spokenNumber += std::string(spokenNumber.empty() ? "" : " ") + c;
  return {PlainSpeech(Cp437ToUtf8(name.empty() ? "no name" : name)) + ", number " + spokenNumber, TimeWords(time),
          address.empty() ? "" : PlainSpeech(Cp437ToUtf8(address))};
}

DeskEntry EntryOf(const PendingEscalation& escalation) {
  return {escalation.entry, TimeWords(MessageTimeText(escalation.message)), escalation.address};
}

std::string DeskText(const std::vector<DeskEntry>& entries) {
  auto whoAndWhere = [](const DeskEntry& entry) {
    return entry.who + (entry.where.empty() ? "" : ", " + entry.where);
  };
  if (entries.size() == 1) {
    const DeskEntry& entry = entries[0];
    return "Wake-up call not answered: " + entry.who + ", wake-up time " + entry.when +
           (entry.where.empty() ? "" : ", " + entry.where) + ".";
  }
  std::string text = std::to_string(entries.size()) + " wake-up calls not answered: ";
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool sameTime = i > 0 && entries[i].when == entries[i - 1].when;
    std::string said =
        sameTime ? whoAndWhere(entries[i]) : "at " + entries[i].when + ", " + whoAndWhere(entries[i]);
    text += i == 0 ? said : ". " + Capital(said);
  }
  return text + ".";
}

PendingEscalation EscalationFor(const CallJob& job, std::time_t now) {
  PendingEscalation escalation;
  escalation.id = job.id;
  escalation.message = job.message;
  escalation.number = job.number;
  escalation.name = job.name;
  MakeEntry(escalation);
  escalation.since = now;
  escalation.notBefore = now;
  return escalation;
}

DeskSound DeskRequest(const Settings& settings, const ServiceMessages& messages, const std::string& number,
                      const std::vector<DeskEntry>& entries) {
  DeskSound sound;
  CallRequest& request = sound.request;
  request.number = number;
  request.message = messages.Spoken(DeskText(entries));
  request.acknowledge = true;
  request.acknowledgePrompt = messages.Spoken(settings.acknowledgeText);
  request.plays = 1;  // the request is said once: a long list is not read again and again
  const double list = Seconds(ReadWavSamples(request.message));
  request.keysFrom = std::chrono::milliseconds(static_cast<long long>(list * 1000));
  sound.seconds = list + 0.5 + Seconds(ReadWavSamples(request.acknowledgePrompt));
  return sound;
}

Escalations::Escalations(const Settings& settings, CallEngine& engine, const ServiceMessages& messages,
                         std::filesystem::path dataDir, std::function<int()> nextId,
                         std::chrono::seconds roundPause)
    : settings_(settings),
      engine_(engine),
      messages_(messages),
      dataDir_(std::move(dataDir)),
      nextId_(std::move(nextId)),
      rules_(DeskRulesFor(settings, roundPause)),
      lines_(settings.escalate.size()) {}

void Escalations::Resume(const std::function<std::string()>& startEngine,
                         const std::function<void(const std::string&)>& report) {
  // Nothing can be done with such a file, and left there it would be looked at again and again.
  auto drop = [&](const PendingEscalations::Unreadable& bad, auto end) {
    try {
      end(dataDir_, bad.id);
      report(bad.what + "; removed");
    } catch (const Failure& failure) {
      report(bad.what + "; " + failure.what());
    }
  };
  PendingEscalations own = ReadEscalations(dataDir_);
  for (const PendingEscalations::Unreadable& bad : own.bad) drop(bad, EndEscalation);
  PendingEscalations old = ReadOldEscalations(dataDir_, geteuid());
  for (const PendingEscalations::Unreadable& bad : old.bad) drop(bad, EndOldEscalation);
  std::set<std::string> ids;
  for (const PendingEscalation& escalation : own.escalations) ids.insert(escalation.id);
  for (PendingEscalation& escalation : old.escalations) {
    if (ids.insert(escalation.id).second) {
      MakeEntry(escalation);
      Keep(CallLog(dataDir_ / kCallLogName, escalation.message, escalation.number), escalation);
      own.escalations.push_back(escalation);
    }
    try {
      EndOldEscalation(dataDir_, escalation.id);
    } catch (const Failure& failure) {
      report(failure.what());
    }
  }
  for (const PendingEscalation& escalation : own.escalations) TakeUpFile(escalation, startEngine);
}

void Escalations::TakeUpFile(PendingEscalation escalation, const std::function<std::string()>& startEngine) {
  CallLog log(dataDir_ / kCallLogName, escalation.message, escalation.number);
  log.SetName(escalation.name);
  if (settings_.escalate.empty()) {
    Abandon(log, escalation, "escalate is not set");
    return;
  }
  if (escalation.entry.empty()) MakeEntry(escalation);
  DeskStep step = TakeUp(escalation, rules_);
  for (size_t i = 0; i + (step.ended ? 1 : 0) < step.log.size(); ++i) log.Record(step.log[i]);
  if (step.ended) {
    Finish({log, step.escalation}, step.log.back());
    return;
  }
  if (std::string why = startEngine(); !why.empty()) {
    Abandon(log, step.escalation, why);
    return;
  }
  Keep(log, step.escalation);
  Add(log, step.escalation);
}

void Escalations::Keep(const CallLog& log, const PendingEscalation& escalation) {
  try {
    SaveEscalation(dataDir_, escalation);
  } catch (const Failure& failure) {
    log.Record(std::string("escalation: cannot keep it: ") + failure.what());
  }
}

void Escalations::Add(CallLog log, const PendingEscalation& escalation) {
  if (settings_.escalate.empty()) return;
  waiting_.insert_or_assign(escalation.id, Queued{std::move(log), escalation});
}

void Escalations::Abandon(const CallLog& log, const PendingEscalation& escalation, const std::string& why) {
  Finish({log, escalation}, "escalation: failed (" + why + ")");
}

void Escalations::Finish(const Queued& escalation, const std::string& event) {
  escalation.log.Record(event);
  try {
    EndEscalation(dataDir_, escalation.pending.id);
  } catch (const Failure& failure) {
    escalation.log.Record(std::string("escalation: ") + failure.what());
  }
}

std::time_t Escalations::Offer(const ChannelLoad& load, std::time_t now, const CallsAhead& ahead) {
  if (waiting_.empty()) return 0;
  std::vector<PendingEscalation> waiting;
  for (const auto& [id, queued] : waiting_) waiting.push_back(queued.pending);
  DeskPlan plan = PlanDeskCalls(waiting, lines_, rules_, now, DeskChannels(load, now, 0));
  int begun = 0;
  for (const DeskCall& call : plan.calls) {
    std::vector<DeskEntry> entries;
    for (const std::string& id : call.ids) entries.push_back(EntryOf(waiting_.at(id).pending));
    DeskSound sound;
    try {
      sound = DeskRequest(settings_, messages_, settings_.escalate[call.desk], entries);
    } catch (const Failure& failure) {
      for (const std::string& id : call.ids) {
        Finish(waiting_.at(id), std::string("escalation: cannot make the message: ") + failure.what());
        waiting_.erase(id);
      }
      continue;
    }
    const std::time_t hold = settings_.ringSeconds + static_cast<std::time_t>(std::ceil(sound.seconds)) +
                             settings_.keyWaitSeconds + kSetUpSeconds;
    // The guests' calls due before it would end have their channels first.
    ChannelLoad before = load;
    for (std::time_t due : ahead(now + hold)) before.guestsDue.push_back(due);
    if (DeskChannels(before, now, hold) - begun < 1) break;
    Place(call, sound.request);
    ++begun;
  }
  return plan.wake;
}

void Escalations::Place(const DeskCall& call, const CallRequest& given) {
  const std::string& number = settings_.escalate[call.desk];
  DeskCallInProgress progress{call.desk, {}};
  for (const std::string& id : call.ids) {
    auto found = waiting_.find(id);
    found->second.log.Record(CallingEvent(found->second.pending, number, rules_));
    progress.read.push_back(std::move(found->second));
    waiting_.erase(found);
  }
  CallRequest request = given;
  request.id = nextId_();
  lines_[call.desk].inCall = true;
  calls_.emplace(request.id, std::move(progress));
  try {
    engine_.Begin(request);
  } catch (const Failure& failure) {
    Ended({request.id, {Outcome::Failed, failure.what()}, false});
  }
}

void Escalations::Ended(const Finished& finished) {
  auto found = calls_.find(finished.id);
  if (found == calls_.end()) return;
  DeskCallInProgress call = std::move(found->second);
  calls_.erase(found);
  const DeskResult what{finished.result, finished.dialled};
  const std::time_t now = std::time(nullptr);
  lines_[call.desk] = {false, LineFreeAt(rules_, what, now)};
  for (Queued& queued : call.read) {
    DeskStep step = AfterDeskCall(queued.pending, settings_.escalate[call.desk], rules_, what, now);
    for (size_t i = 0; i + (step.ended ? 1 : 0) < step.log.size(); ++i) queued.log.Record(step.log[i]);
    if (step.ended) {
      Finish(queued, step.log.back());
      continue;
    }
    queued.pending = step.escalation;
    Keep(queued.log, queued.pending);  // the number and round of its next call
    waiting_.insert_or_assign(queued.pending.id, std::move(queued));
  }
}

}  // namespace wkup::voice
