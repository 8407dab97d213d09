#include "voice/dialer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "base/call_line.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/message_name.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "voice/attempt_policy.h"
#include "voice/call_log.h"
#include "voice/dialer_engine.h"
#include "voice/dialer_lock.h"
#include "voice/escalation.h"
#include "voice/on_missed.h"
#include "voice/order_check.h"
#include "voice/self_service.h"
#include "voice/service_messages.h"
#include "voice/spool.h"

namespace wkup::voice {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kSlice{10};            // an engine's wait while a free channel may get a job
constexpr milliseconds kCallInLook{500};      // how often calls to the account are looked at for silence
constexpr milliseconds kNotReadyLook{250};    // how often an engine that places no calls is looked at
constexpr std::chrono::hours kPurgeEvery{1};  // how often ended jobs kept past their time are removed

// The engine of the backend: a backend whose calls the dialer does not
// place gets one that never starts, whatever engine was given, so that
// its jobs wait and are never taken for placed.
std::unique_ptr<CallEngine> EngineFor(const Settings& settings, const DialerOptions& options) {
  if (PlacementOf(settings.backend) != Placement::Spooled) return MakeCallEngine(settings);
  return options.engine(settings);
}

// Carries the attempt rules (voice/attempt_policy.h) out: reads the spool
// and the orders, makes the audio, drives the engine, writes the jobs,
// calls.log and the journal.
class Dialer {
 public:
  explicit Dialer(const DialerOptions& options)
      : options_(options),
        settings_(LoadDialerSettings(options.settingsDir)),
        rules_(RulesFor(settings_, std::chrono::duration_cast<std::chrono::seconds>(options.startRetry),
                        options.snoozeMinute)),
        messages_(settings_, ServiceMessagesDir(options.dataDir)),
        engine_(EngineFor(settings_, options), options.dataDir, settings_, options.startRetry),
        escalations_(settings_, *engine_, messages_, options.dataDir, [this] { return nextId_++; },
                     options.deskRoundPause) {}

  void Run(DialerLock& lock) {
    escalations_.Resume([this] { return StartEngine(); }, [this](const std::string& what) { ReportOnce(what); });
    // Calls to the account are answered while a dialer runs.
    if (settings_.selfService) {
      selfService_ = std::make_unique<SelfService>(settings_, options_.dataDir, *engine_, messages_);
      if (!engine_.Ready()) ReportOnce("cannot answer calls: " + engine_.StartFailure());
    }
    auto idleSince = Clock::now();
    auto purged = Clock::now() - kPurgeEvery;
    while (StopSignal() == 0) {
      if (Clock::now() - purged >= kPurgeEvery) {
        PurgeEndedJobs(options_.dataDir, std::time(nullptr));
        purged = Clock::now();
      }
      watch_.Drain();  // before the spool is read: a job that comes later wakes the wait
      std::time_t wake = Step();
      // A dialer that answers calls to the account is never idle: a guest may call at any time.
      bool idle = !jobsSeen_ && active_.empty() && missed_.Empty() && !selfService_ && !escalations_.Busy();
      if (!idle) {
        idleSince = Clock::now();
      } else if (options_.untilIdle && Clock::now() - idleSince >= options_.idleTime && !StayAfterRelease(lock)) {
        break;
      }
      auto until = Clock::now() + options_.longestWait;
      if (idle && options_.untilIdle) until = std::min(until, idleSince + options_.idleTime);
      if (!missed_.Empty()) until = std::min(until, Clock::now() + MissedPrograms::kLook);
      if (jobsSeen_ && !engine_.Started() && !engine_.StartFailure().empty())
        until = std::min(until, engine_.RetryAt());  // calls wait for the engine to be started again
      // Calls that wait for the engine to place calls again are placed once it does.
      Wait(wake, until, jobsSeen_ && engine_.Started() && !engine_.Blocked().empty());
      missed_.Reap(false);
    }
    engine_.Stop();
    missed_.Reap(true);
  }

 private:
  // One pass over the spool: jobs due are looked at while channels are
  // free. Returns the earliest time a waiting job is due.
  std::time_t Step() {
    engine_.Watch();
    const SpoolContents& contents = jobs_.Read(watch_);  // the files changed since the last pass
    for (const std::string& bad : contents.bad) ReportOnce(bad);
    const int endsBefore = ends_;
    Prepare(contents.jobs);
    std::time_t earliest = 0;
    auto wakeAt = [&](std::time_t at) {
      if (earliest == 0 || at < earliest) earliest = at;
    };
    for (const CallJob& listed : contents.jobs) {
      if (IsActive(listed.id)) continue;
      CallJob job = listed;
      std::time_t now = std::time(nullptr);
      // A job whose call ended: handed over again, or, begun already, left
      // by a power cut beside the record of its end (looked at once).
      if ((job.started == 0 || endsLookedAt_.insert(job.id).second) && JobEnded(options_.dataDir, job.id)) {
        Drop(job);
        continue;
      }
      if (job.started > job.ended) {
        Decision decision = Decide(job, rules_, {Happening::Kind::Interrupted}, now);
        if (!Carry(decision)) continue;
        job = decision.job;
      }
      std::time_t due = std::max(job.next, Held(job.id));
      if (due > now) {
        wakeAt(due);
        continue;
      }
      if (InProgress() >= Channels()) break;
      if (std::string blocked = engine_.Blocked(); !blocked.empty() && !PastLate(job, rules_, now)) {
        // Nothing is read while no call can leave: looked at again when calls
        // leave, or when it becomes late.
        Carry(Decide(job, rules_, {Happening::Kind::Blocked, {}, false, blocked}, now));
        wakeAt(PlannedAt(job) + rules_.latestOnTime + 1);
        continue;
      }
      Consider(job, now);
    }
    jobsSeen_ = static_cast<int>(contents.jobs.size()) > ends_ - endsBefore;  // some are left
    if (std::time_t desk = OfferDesk(contents.jobs)) wakeAt(desk);
    return earliest;
  }

  // Desk calls for the calls that woke nobody, on the channels the guests'
  // calls leave free: those due now, those of the spool due before a desk
  // call would end, and those the orders make due by then.
  std::time_t OfferDesk(const std::vector<CallJob>& jobs) {
    if (!escalations_.Waiting() || !engine_.Started() || !engine_.Blocked().empty()) return 0;
    const std::time_t now = std::time(nullptr);
    ChannelLoad load{Channels(), InProgress(), {}};
    for (const CallJob& job : jobs)
      if (!IsActive(job.id)) load.guestsDue.push_back(std::max(job.next, Held(job.id)));
    return escalations_.Offer(load, now, [now](std::time_t until) { return OrderCallsAhead(now, until); });
  }

  // The audio of the calls about to be placed, where each call's message
  // is its own (the guest's name in it), made several at once.
  void Prepare(const std::vector<CallJob>& jobs) {
    if (!NamesAnyGuest(settings_) || !engine_.Blocked().empty()) return;
    std::time_t now = std::time(nullptr);
    int free = Channels() - InProgress();
    std::vector<CallWords> calls;
    for (const CallJob& job : jobs) {
      if (free <= 0) break;
      if (IsActive(job.id) || std::max(job.next, Held(job.id)) > now || job.started > job.ended) continue;
      --free;
      try {
        if (std::optional<CallOrder> order = FindLiveOrder(Trim(job.number), job.message))
          calls.push_back(WordsOf(job, *order));
      } catch (const Failure&) {
        // Consider reports it.
      }
    }
    messages_.Prepare(calls);
  }

  CallWords WordsOf(const CallJob& job, const CallOrder& order) const {
    int snooze = job.snoozes < settings_.snoozeLimit ? settings_.snoozeMinutes : 0;
    return {job.message, order.name, order.language, snooze};
  }

  // A due job: its order looked at, then an attempt begun, unless the
  // rules end the call or keep it waiting.
  void Consider(CallJob job, std::time_t now) {
    Happening look{Happening::Kind::Look};
    look.reason = engine_.Blocked();
    std::optional<CallOrder> order;
    try {
      order = FindLiveOrder(Trim(job.number), job.message);
      look.order = order ? OrderLook::Live : OrderLook::Gone;
    } catch (const Failure& failure) {
      look.order = OrderLook::Unreadable;
      look.orderFailure = failure.what();
    }
    if (order) job.name = order->name;
    Decision decision = Decide(job, rules_, look, now);
    if (decision.next != Decision::Next::Place) {
      Carry(decision);
      return;
    }
    Place(job, decision.job, *order, now);
  }

  // Begins the attempt of placed (job with the attempt counted), once the
  // engine and the audio are there; otherwise job waits.
  void Place(const CallJob& job, const CallJob& placed, const CallOrder& order, std::time_t now) {
    if (!engine_.Ready()) {
      Carry(Decide(job, rules_, {Happening::Kind::Blocked, {}, false, engine_.Blocked()}, now));
      return;
    }
    if (std::string notReady = engine_->NotReady(); !notReady.empty()) {
      Carry(Decide(job, rules_, {Happening::Kind::Blocked, {}, false, notReady}, now));
      return;
    }
    CallWords words = WordsOf(job, order);
    CallSound sound;
    try {
      sound = messages_.ForCall(words);
    } catch (const Failure& failure) {
      if (StopSignal() != 0) return;  // the dialer is being stopped: the job stays as it is
      std::string reason = std::string("cannot make the message: ") + failure.what();
      ReportOnce(reason + "; the calls wait and are tried again");
      Carry(Decide(job, rules_, {Happening::Kind::Kept, {}, false, reason}, now));
      return;
    }
    for (const std::string& note : sound.notes) Note(placed, note);
    Save(placed);  // before dialling: a dialer that ends now counts the attempt
    CallRequest request;
    request.id = nextId_++;
    request.number = Trim(job.number);
    request.message = sound.message;
    request.acknowledge = settings_.acknowledge;
    request.snoozeMinutes = words.snoozeMinutes;
    request.acknowledgePrompt = sound.acknowledgePrompt;
    request.snoozePrompt = sound.snoozePrompt;
    try {
      engine_->Begin(request);
    } catch (const Failure& failure) {
      Happening ended{Happening::Kind::Ended, {Outcome::Failed, failure.what()}};
      Carry(Decide(placed, rules_, ended, now));
      return;
    }
    active_[request.id] = placed;
  }

  // An attempt ended.
  void Finish(const CallJob& job, const Finished& finished) {
    std::time_t now = std::time(nullptr);
    Happening what{Happening::Kind::Ended, finished.result, finished.keyPressed};
    if (finished.snoozed) {
      what.kind = Happening::Kind::Snoozed;
    } else if (!finished.dialled) {
      // Not counted: begun again once calls can leave.
      what.kind = Happening::Kind::NotDialled;
      what.reason = engine_->NotReady();
      if (what.reason.empty()) what.reason = "not dialled: " + Describe(finished.result);
    }
    Carry(Decide(job, rules_, what, now));
  }

  // Carries a decision out but for placing an attempt; returns whether the
  // job still waits.
  bool Carry(const Decision& decision) {
    CallLog log = LogFor(decision.job);
    for (const std::string& line : decision.log) log.Record(line);
    if (decision.next == Decision::Next::End) {
      End(decision.job, decision.end, decision.missed, decision.priority);
      return false;
    }
    if (decision.save) Save(decision.job);
    if (decision.until > std::time(nullptr))
      held_[decision.job.id] = decision.until;
    else
      held_.erase(decision.job.id);
    return true;
  }

  // When the job may be looked at again, 0 when it is not held.
  std::time_t Held(const std::string& id) const {
    auto found = held_.find(id);
    return found == held_.end() ? 0 : found->second;
  }

  // A line of calls.log written once for the call.
  void Note(const CallJob& job, const std::string& event) {
    if (noted_[job.id].insert(event).second) LogFor(job).Record(event);
  }

  // Guests' and desk calls in progress.
  int InProgress() const { return static_cast<int>(active_.size()) + escalations_.InCall(); }

  int Channels() const {
    return std::max(1, std::min(settings_.channels, engine_->ChannelLimit().value_or(settings_.channels)));
  }

  bool IsActive(const std::string& id) const {
    for (const auto& [key, job] : active_)
      if (job.id == id) return true;
    return false;
  }

  CallLog LogFor(const CallJob& job) const {
    CallLog log(options_.dataDir / kCallLogName, job.message, job.number);
    log.SetName(job.name);
    return log;
  }

  void Save(const CallJob& job) {
    try {
      SaveJob(options_.dataDir, job);
    } catch (const Failure& failure) {
      ReportOnce(failure.what());
    }
  }

  void ReportOnce(const std::string& what, Priority priority = Priority::Warning) {
    // Far-end text and planted file names among it: escaped before a terminal or the journal.
    if (reported_.insert(what).second) Report(priority, "zfax", EscapeText(what));
  }

  // Logs the final line "end: TEXT" to calls.log and with priority to the
  // journal (with the guest's number), removes the job and, for a call that
  // woke nobody, runs on_missed with TEXT as the reason and calls the desk.
  void End(const CallJob& job, const std::string& text, bool missed, Priority priority) {
    ++ends_;
    held_.erase(job.id);
    endsLookedAt_.erase(job.id);
    noted_.erase(job.id);
    LogFor(job).Record(std::string(kFinalEvent) + text);
    LogFor(job).ToJournal(priority, std::string(kFinalEvent) + text);
    // The escalation is kept before the job leaves the spool, so that a
    // dialer that ends between the two leaves one of them to go on with.
    std::optional<PendingEscalation> escalation;
    if (missed) escalation = KeepEscalation(job);
    EndOrdersOfCall(Trim(job.number), job.message, [this](const std::string& what) { ReportOnce(what); });
    try {
      FinishJob(options_.dataDir, job);
    } catch (const Failure& failure) {
      ReportOnce(failure.what());
    }
    if (missed) {
      missed_.Start(settings_, LogFor(job), job.number, job.name, job.message, text);
      if (escalation) Escalate(job, *escalation);
    }
  }

  // The desk call for a call that woke nobody, kept in the service's folder.
  std::optional<PendingEscalation> KeepEscalation(const CallJob& job) {
    if (settings_.escalate.empty()) return std::nullopt;
    PendingEscalation escalation = EscalationFor(job, std::time(nullptr));
    escalations_.Keep(LogFor(job), escalation);
    return escalation;
  }

  // Calls the desk for a call that woke nobody.
  void Escalate(const CallJob& job, const PendingEscalation& escalation) {
    if (std::string why = StartEngine(); !why.empty()) {
      escalations_.Abandon(LogFor(job), escalation, why);
      return;
    }
    escalations_.Add(LogFor(job), escalation);
  }

  // Why the engine does not start, "" once it did.
  std::string StartEngine() { return engine_.Ready() ? "" : engine_.StartFailure(); }

  // A call that ended already was handed over again as it ended (or its
  // job, begun, was left in spool/jobs by a power cut): the job goes
  // without a call.
  void Drop(const CallJob& job) {
    ++ends_;
    endsLookedAt_.erase(job.id);
    LogFor(job).Record("handed over again: dropped (" + job.id + " ended already)");
    try {
      DropJob(options_.dataDir, job);
    } catch (const Failure& failure) {
      ReportOnce(failure.what());
    }
  }

  // Calls to the account: their events, and the silent ones ended.
  void ServeCallIns() {
    if (!selfService_) return;
    if (!engine_.Started()) {
      engine_.Ready();
      return;
    }
    for (const CallInEvent& event : engine_->TakeCallIns()) selfService_->Handle(event);
    selfService_->Tick();
  }

  // Waits until a call ends, a job comes while a channel is free, the
  // earliest waiting job is due (wake, 0 for none), until, or, with
  // unblocked, calls can leave through the engine again.
  void Wait(std::time_t wake, Clock::time_point until, bool unblocked) {
    if (StopSignal() != 0) return;  // it came before the wait (for instance while the engine started)
    if (wake != 0) {
      auto left = std::chrono::seconds(std::max<std::time_t>(0, wake - std::time(nullptr)));
      until = std::min(until, Clock::now() + left);
    }
    if (!watch_.Works()) until = std::min(until, Clock::now() + options_.unwatchedLook);
    // Calls to the account and to the desk need the engine looked at too.
    const bool engineEvents = (selfService_ && engine_.Started()) || escalations_.InCall() > 0;
    if (selfService_ && selfService_->Busy()) until = std::min(until, Clock::now() + kCallInLook);
    if (active_.empty() && !engineEvents) {
      do {
        auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
        watch_.Wait(unblocked ? std::min(left, kNotReadyLook) : left);
      } while (unblocked && !engine_.Blocked().empty() && Clock::now() < until && !watch_.Ready() &&
               StopSignal() == 0);
      ServeCallIns();
      return;
    }
    const bool channelFree = InProgress() < Channels();
    const bool wakeOnJob = channelFree && watch_.Works();
    const bool engineWakes = engine_->WakeOn(wakeOnJob ? watch_.Fd() : -1);
    for (;;) {
      auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
      if (wakeOnJob && !engineWakes) left = std::min(left, kSlice);
      if (selfService_ && selfService_->Busy()) left = std::min(left, kCallInLook);
      if (unblocked) left = std::min(left, kNotReadyLook);
      bool ended = false;
      std::vector<Finished> finishedNow = engine_->Poll(left);
      ServeCallIns();
      for (const Finished& finished : finishedNow) {
        if (escalations_.Owns(finished.id)) {
          escalations_.Ended(finished);
          ended = true;  // the next desk call may begin
          continue;
        }
        auto found = active_.find(finished.id);
        if (found == active_.end()) continue;
        CallJob job = found->second;
        active_.erase(found);
        ended = true;
        Finish(job, finished);
      }
      engine_.PublishDropped();
      if (ended || Clock::now() >= until || StopSignal() != 0 || (wakeOnJob && watch_.Ready())) break;
      if (unblocked && engine_.Blocked().empty()) break;
    }
  }

  // The spool looked empty: lets the lock go, then looks again, so that a
  // job handed over meanwhile is either seen here or starts a new dialer.
  bool StayAfterRelease(DialerLock& lock) {
    lock.Release();
    if (ReadJobs(options_.dataDir).jobs.empty()) return false;
    return lock.Take(false);
  }

  DialerOptions options_;
  Settings settings_;
  AttemptRules rules_;
  ServiceMessages messages_;
  DialerEngine engine_;
  Escalations escalations_;
  std::unique_ptr<SelfService> selfService_;
  std::map<int, CallJob> active_;                       // the calls in progress, by request id
  std::map<std::string, std::time_t> held_;             // jobs not looked at again before then, by id
  std::map<std::string, std::set<std::string>> noted_;  // lines logged once for a call, by job id
  std::set<std::string> endsLookedAt_;                  // begun jobs looked for in service/done, by id
  int nextId_ = 1;
  bool jobsSeen_ = false;  // jobs were left in the spool after the last look
  int ends_ = 0;           // calls ended
  MissedPrograms missed_;
  std::set<std::string> reported_;
  SpoolWatch watch_{options_.dataDir};
  JobIndex jobs_{options_.dataDir};
};

}  // namespace

void RunDialer(const DialerOptions& options) {
  RaiseOpenFileLimit();
  DialerLock lock(options.dataDir);
  if (!lock.Take(options.waitForLock)) return;
  Dialer(options).Run(lock);
}

}  // namespace wkup::voice
