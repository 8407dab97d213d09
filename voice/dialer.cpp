#include "voice/dialer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "base/call_line.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "voice/call_log.h"
#include "voice/dialer_lock.h"
#include "voice/dialer_state.h"
#include "voice/escalation.h"
#include "voice/message.h"
#include "voice/on_missed.h"
#include "voice/order_check.h"
#include "voice/self_service.h"
#include "voice/spool.h"

namespace wkup::voice {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kSlice{10};            // an engine's wait while a free channel may get a job
constexpr milliseconds kCallInLook{500};      // how often calls to the account are looked at for silence
constexpr size_t kMessageMakers = 8;          // messages with a name made at once
constexpr std::chrono::hours kPurgeEvery{1};  // how often ended jobs kept past their time are removed

std::string Minutes(std::time_t seconds) {
  std::time_t minutes = seconds / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

class Dialer {
 public:
  explicit Dialer(const DialerOptions& options) : options_(options) {}

  void Run(DialerLock& lock) {
    settings_ = LoadDialerSettings(options_.settingsDir);
    engine_ = options_.engine(settings_);
    Publish(DialerState::Engine::NotStarted, "");
    escalations_ =
        std::make_unique<Escalations>(settings_, *engine_, options_.dataDir, [this] { return nextId_++; });
    ResumeEscalations();
    // Calls to the account are answered while a dialer runs.
    if (settings_.selfService) {
      selfService_ = std::make_unique<SelfService>(settings_, options_.dataDir, *engine_);
      if (!EngineReady()) ReportOnce("cannot answer calls: " + startFailure_);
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
      bool idle = !jobsSeen_ && active_.empty() && missed_.Empty() && !selfService_ && !escalations_->Busy();
      if (!idle) {
        idleSince = Clock::now();
      } else if (options_.untilIdle && Clock::now() - idleSince >= options_.idleTime && !StayAfterRelease(lock)) {
        break;
      }
      auto until = Clock::now() + options_.longestWait;
      if (idle && options_.untilIdle) until = std::min(until, idleSince + options_.idleTime);
      if (!missed_.Empty()) until = std::min(until, Clock::now() + MissedPrograms::kLook);
      if (jobsSeen_ && !engineStarted_ && !startFailure_.empty())
        until = std::min(until, startFailedAt_ + options_.startRetry);  // calls wait for the engine
      Wait(wake, until);
      missed_.Reap(false);
    }
    engine_->Stop();
    missed_.Reap(true);
  }
  // Calls to the account: their events, and the silent ones ended.
  void ServeCallIns() {
    if (!selfService_) return;
    if (!engineStarted_) {
      EngineReady();
      return;
    }
    for (const CallInEvent& event : engine_->TakeCallIns()) selfService_->Handle(event);
    selfService_->Tick();
  }

 private:
  // One pass over the spool: jobs due are begun while channels are free.
  // Returns the earliest time a waiting job is due.
  std::time_t Step() {
    SpoolContents contents = ReadJobs(options_.dataDir);
    for (const std::string& bad : contents.bad) ReportOnce(bad);
    const int endsBefore = ends_;
    PrepareNamedMessages(contents.jobs);
    std::time_t earliest = 0;
    for (CallJob& job : contents.jobs) {
      if (IsActive(job.id)) continue;
      std::time_t now = std::time(nullptr);
      if (job.started == 0 && JobEnded(options_.dataDir, job.id)) {
        Drop(job);
        continue;
      }
      if (job.started > job.ended && !Interrupted(job, now)) continue;
      if (job.next > now) {
        if (earliest == 0 || job.next < earliest) earliest = job.next;
        continue;
      }
      if (static_cast<int>(active_.size()) >= Channels()) break;
      Place(job, now);
    }
    jobsSeen_ = static_cast<int>(contents.jobs.size()) > ends_ - endsBefore;  // some are left
    return earliest;
  }

  // With the guest's name in the message, the messages of the calls about
  // to be placed are made first, several at once, so that a busy minute
  // waits for the slowest of a few instead of for all in turn.
  void PrepareNamedMessages(const std::vector<CallJob>& jobs) {
    if (!NamesTheGuest(settings_)) return;
    std::time_t now = std::time(nullptr);
    int free = Channels() - static_cast<int>(active_.size());
    std::set<std::pair<std::string, std::string>> wanted;  // message, guest
    for (const CallJob& job : jobs) {
      if (free <= 0) break;
      if (IsActive(job.id) || job.next > now || job.started > job.ended) continue;
      --free;
      try {
        std::optional<std::string> name = FindLiveOrder(Trim(job.number), job.message);
        if (name && !name->empty()) wanted.emplace(job.message, *name);
      } catch (const Failure&) {
        // Place reports it.
      }
    }
    std::vector<std::pair<std::string, std::string>> list(wanted.begin(), wanted.end());
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next++) < list.size();) {
        try {
          EnsureNamedMessage(settings_, list[i].first, list[i].second);
        } catch (const Failure&) {
          // Place tries again and reports it.
        }
      }
    };
    std::vector<std::thread> workers;
    for (size_t n = 0; n + 1 < std::min<size_t>(list.size(), kMessageMakers); ++n) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
  }

  int Channels() const {
    return std::max(1, std::min(settings_.channels, engine_->ChannelLimit().value_or(settings_.channels)));
  }
  int Total() const { return settings_.retries + 1; }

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

  void Publish(DialerState::Engine engine, const std::string& reason) {
    DialerState state;
    state.pid = getpid();
    state.engine = engine;
    state.since = std::time(nullptr);
    state.backend = BackendName(settings_.backend);
    state.reason = reason;
    PublishDialerState(options_.dataDir, state);
  }

  // An attempt begun by a dialer that ended during it counts as made; the
  // next one waits from its start. Returns whether the job may go on.
  bool Interrupted(CallJob& job, std::time_t now) {
    CallResult result{Outcome::Failed, "interrupted: the dialer ended during the call"};
    return AttemptEnded(job, result, false, std::max(now, job.lastStart + settings_.retrySeconds));
  }

  // Logs an ended attempt; ends the call or schedules the next attempt at
  // next. Returns whether the job is still waiting.
  bool AttemptEnded(CallJob& job, const CallResult& result, bool keyPressed, std::time_t next) {
    LogFor(job).Record(AttemptEvent(job.started, Total(), result, keyPressed));
    job.ended = job.started;
    job.last = Describe(result, keyPressed);
    if (result.outcome == Outcome::Answered) {
      End(job, keyPressed ? "acknowledged" : "answered", false, Priority::Info);
      return false;
    }
    if (job.ended >= Total()) {
      bool silent = result.detail == "not acknowledged";
      std::string text = std::string(silent ? "not acknowledged" : "not answered") + " after " +
                         std::to_string(job.ended) + (job.ended == 1 ? " attempt" : " attempts");
      End(job, text, true, Priority::Warning);
      return false;
    }
    job.next = next;
    Save(job);
    return true;
  }

  // The guest pressed the snooze key: the call is placed again, as a call
  // of its own with every attempt, snooze_minutes from now (the order
  // looked at again before it is dialled).
  void Snoozed(CallJob& job, const CallResult& result) {
    LogFor(job).Record(AttemptEvent(job.started, Total(), result) + ", snoozed");
    std::time_t again =
        std::time(nullptr) + static_cast<std::time_t>(settings_.snoozeMinutes) * options_.snoozeMinute.count();
    LogFor(job).Record("snoozed: called again at " + LocalTimeText(again, "%H:%M:%S"));
    job.snoozes += 1;
    job.started = 0;
    job.ended = 0;
    job.due = again;
    job.next = again;
    job.last = "snoozed";
    Save(job);
  }

  // Logs the final line "end: TEXT" to calls.log and with priority to the
  // journal, removes the job and, for a call that woke nobody, runs
  // on_missed with TEXT as the reason.
  void End(const CallJob& job, const std::string& text, bool missed, Priority priority) {
    ++ends_;
    LogFor(job).Record("end: " + text);
    Journal(priority, "zfax", CallLineBody(job.message, job.number, std::string(kFinalEvent) + text, job.name));
    // The escalation is in the spool before the job leaves it, so that a
    // dialer that ends between the two leaves one of them to go on with.
    std::optional<PendingEscalation> escalation;
    if (missed) escalation = KeepEscalation(job);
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

  // The desk call for a call that woke nobody, written to the spool.
  std::optional<PendingEscalation> KeepEscalation(const CallJob& job) {
    if (settings_.escalate.empty()) return std::nullopt;
    std::string address;
    try {
      if (auto record = FindLiveRecord(Trim(job.number), job.message))
        address = TrimRight(kAddressField.Of(*record));
    } catch (const Failure&) {
      // The orders cannot be read: the desk hears the call without the address.
    }
    PendingEscalation escalation;
    escalation.id = job.id;
    escalation.message = job.message;
    escalation.number = job.number;
    escalation.name = job.name;
    escalation.text = EscalationText(job.name, Trim(job.number), MessageTimeText(job.message), address);
    escalations_->Keep(LogFor(job), escalation);
    return escalation;
  }

  // Calls the desk for a call that woke nobody.
  void Escalate(const CallJob& job, const PendingEscalation& escalation) {
    if (!EngineReady()) {
      escalations_->Abandon(LogFor(job), escalation, startFailure_);
      return;
    }
    escalations_->Start(LogFor(job), escalation);
  }

  // Goes on with the escalations an earlier dialer left in the spool.
  void ResumeEscalations() {
    PendingEscalations pending = ReadEscalations(options_.dataDir);
    for (const PendingEscalations::Unreadable& bad : pending.bad) {
      // Nothing can be done with it, and left there it would start the dialer again and again.
      try {
        EndEscalation(options_.dataDir, bad.id);
        ReportOnce(bad.what + "; removed");
      } catch (const Failure& failure) {
        ReportOnce(bad.what + "; " + failure.what());
      }
    }
    for (const PendingEscalation& escalation : pending.escalations) {
      CallJob job;
      job.message = escalation.message;
      job.number = escalation.number;
      job.name = escalation.name;
      if (settings_.escalate.empty()) {
        escalations_->Abandon(LogFor(job), escalation, "escalate is not set");
        continue;
      }
      LogFor(job).Record("escalation: taken up again after the dialer ended");
      Escalate(job, escalation);
    }
  }

  // A call that ended already was handed over again as it ended: the
  // second job goes without a call.
  void Drop(const CallJob& job) {
    ++ends_;
    LogFor(job).Record("handed over again: dropped (" + job.id + " ended already)");
    try {
      DropJob(options_.dataDir, job);
    } catch (const Failure& failure) {
      ReportOnce(failure.what());
    }
  }

  void Place(CallJob& job, std::time_t now) {
    std::time_t planned = job.started == 0 ? job.due.value_or(job.handed) : job.next;
    bool late = PastLateMinutes(settings_, now - planned);
    if (!late && EngineWaiting()) return;  // nothing is read while the engine waits to be started again
    std::optional<std::string> name;
    try {
      name = FindLiveOrder(Trim(job.number), job.message);
    } catch (const Failure& failure) {
      std::string text = std::string("failed (cannot read the orders: ") + failure.what() + ")";
      End(job, text, true, Priority::Error);
      return;
    }
    if (!name) {
      End(job, "cancelled (no live order for this number at " + MessageTimeText(job.message) + ")", false,
          Priority::Notice);
      return;
    }
    job.name = *name;
    if (late) {
      // Kept waiting by an engine that could not start, the call ends with
      // the engine's reason: a setting or the network to mend.
      bool engineDown = !engineStarted_ && !startFailure_.empty();
      std::string text = "missed (" + Minutes(now - planned) + " late" +
                         (engineDown ? "; cannot start the call engine: " + startFailure_ : std::string()) + ")";
      End(job, text, true, engineDown ? Priority::Error : Priority::Warning);
      return;
    }
    if (!EngineReady()) return;  // the job waits for the engine, up to late_minutes
    job.started += 1;
    job.lastStart = now;
    Save(job);  // before dialling: a dialer that ends now counts the attempt
    int id = nextId_++;
    CallRequest request;
    request.id = id;
    request.number = Trim(job.number);
    request.message = settings_.messages / job.message;
    if (NamesTheGuest(settings_) && !job.name.empty()) {
      try {
        request.message = EnsureNamedMessage(settings_, job.message, job.name);
      } catch (const Failure& failure) {
        // The message without the name, which the hand-over made.
        ReportOnce(std::string("cannot make a message with the guest's name: ") + failure.what());
      }
    }
    request.acknowledge = settings_.acknowledge;
    if (job.snoozes < settings_.snoozeLimit) request.snoozeMinutes = settings_.snoozeMinutes;
    try {
      engine_->Begin(request);
    } catch (const Failure& failure) {
      AttemptEnded(job, {Outcome::Failed, failure.what()}, false, now + settings_.retrySeconds);
      return;
    }
    active_[id] = job;
  }

  // An engine start failed less than startRetry ago.
  bool EngineWaiting() const {
    return !engineStarted_ && !startFailure_.empty() && Clock::now() - startFailedAt_ < options_.startRetry;
  }

  // Starts the engine when it is not started, again startRetry after a
  // start failed.
  bool EngineReady() {
    if (engineStarted_) return true;
    if (EngineWaiting()) return false;
    try {
      engine_->Start();
      engineStarted_ = true;
      startFailure_.clear();
      Publish(DialerState::Engine::Ready, "");
    } catch (const Failure& failure) {
      startFailure_ = failure.what();
      startFailedAt_ = Clock::now();
      engine_->Stop();
      if (StopSignal() == 0) {
        ReportOnce("cannot start the call engine: " + startFailure_ + "; calls wait for it up to late_minutes (" +
                       Minutes(static_cast<std::time_t>(settings_.lateMinutes) * 60) + ")",
                   Priority::Error);
        Publish(DialerState::Engine::Failed, startFailure_);
      }
    }
    return engineStarted_;
  }

  // Waits until a call ends, a job comes while a channel is free, the
  // earliest waiting job is due (wake, 0 for none) or until.
  void Wait(std::time_t wake, Clock::time_point until) {
    if (StopSignal() != 0) return;  // it came before the wait (for instance while the engine started)
    if (wake != 0) {
      auto left = std::chrono::seconds(std::max<std::time_t>(0, wake - std::time(nullptr)));
      until = std::min(until, Clock::now() + left);
    }
    if (!watch_.Works()) until = std::min(until, Clock::now() + options_.unwatchedLook);
    // Calls to the account and to the desk need the engine looked at too.
    const bool engineEvents = (selfService_ && engineStarted_) || escalations_->Busy();
    if (selfService_ && selfService_->Busy()) until = std::min(until, Clock::now() + kCallInLook);
    if (active_.empty() && !engineEvents) {
      watch_.Wait(std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now())));
      ServeCallIns();
      return;
    }
    const bool channelFree = static_cast<int>(active_.size()) < Channels();
    const bool wakeOnJob = channelFree && watch_.Works();
    const bool engineWakes = engine_->WakeOn(wakeOnJob ? watch_.Fd() : -1);
    for (;;) {
      auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
      if (wakeOnJob && !engineWakes) left = std::min(left, kSlice);
      if (selfService_ && selfService_->Busy()) left = std::min(left, kCallInLook);
      bool ended = false;
      std::vector<Finished> finishedNow = engine_->Poll(left);
      ServeCallIns();
      for (const Finished& finished : finishedNow) {
        if (escalations_->Owns(finished.id)) {
          escalations_->Ended(finished);
          continue;
        }
        auto found = active_.find(finished.id);
        if (found == active_.end()) continue;
        CallJob job = found->second;
        active_.erase(found);
        ended = true;
        if (finished.snoozed) {
          Snoozed(job, finished.result);
          continue;
        }
        AttemptEnded(job, finished.result, finished.keyPressed, std::time(nullptr) + settings_.retrySeconds);
      }
      if (ended || Clock::now() >= until || StopSignal() != 0 || (wakeOnJob && watch_.Ready())) break;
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
  std::unique_ptr<CallEngine> engine_;
  std::unique_ptr<SelfService> selfService_;
  std::unique_ptr<Escalations> escalations_;
  bool engineStarted_ = false;
  std::string startFailure_;
  Clock::time_point startFailedAt_;
  std::map<int, CallJob> active_;  // the calls in progress, by request id
  int nextId_ = 1;
  bool jobsSeen_ = false;  // jobs were left in the spool after the last look
  int ends_ = 0;           // calls ended
  MissedPrograms missed_;
  std::set<std::string> reported_;
  SpoolWatch watch_{options_.dataDir};
};

}  // namespace

void RunDialer(const DialerOptions& options) {
  DialerLock lock(options.dataDir);
  if (!lock.Take(options.waitForLock)) return;
  Dialer(options).Run(lock);
}

}  // namespace wkup::voice
