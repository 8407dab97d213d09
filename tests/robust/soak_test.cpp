// Several processes in one data directory for a bounded time: two operator
// sessions adding and deleting orders, a purge loop, and call runs every few
// seconds. Afterwards every order added and not deleted is in the file
// exactly once and nothing is torn; every call run called a set of orders
// that some moment of the file held.
// WKUP_SOAK_SECONDS sets the time (default 20).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/robust/robust_env.h"

namespace wkup::robust {
namespace {

using Clock = std::chrono::steady_clock;

struct Span {
  Clock::time_point start, end;
};

struct Life {
  Order order;
  int worker = 0;
  int k = 0;
  Span added;
  std::optional<Span> deleted;
};

struct CallRunSeen {
  Span span;
  std::string log;
};

// What the processes did, as the test saw it from outside.
class Journal {
 public:
  std::size_t Add(const Life& life) {
    std::lock_guard lock(mutex_);
    lives_.push_back(life);
    return lives_.size() - 1;
  }
  void Deleted(std::size_t index, Span span) {
    std::lock_guard lock(mutex_);
    lives_[index].deleted = span;
  }
  void Failed(const std::string& what, const RunOutcome& outcome) {
    std::lock_guard lock(mutex_);
    failures_.push_back(what + ": " + Describe(outcome));
  }
  void CallRun(const CallRunSeen& run) {
    std::lock_guard lock(mutex_);
    callRuns_.push_back(run);
  }
  std::atomic<int> purges{0};

  std::vector<Life> lives_;
  std::vector<std::string> failures_;
  std::vector<CallRunSeen> callRuns_;

 private:
  std::mutex mutex_;
};

std::chrono::seconds SoakTime() {
  const char* value = std::getenv("WKUP_SOAK_SECONDS");
  return std::chrono::seconds(value != nullptr ? std::atoi(value) : 20);
}

Order SoakOrder(int worker, int k) {
  const std::string w = std::to_string(worker), n = std::to_string(k);
  return {"Soak " + w + "-" + n, n + " Soak Street", "Town " + w, "S" + w, n, "555-" + w + "-" + n, "0700"};
}

bool Ran(const RunOutcome& outcome) { return outcome.exitCode == 0 && !outcome.timedOut; }

struct LiveOrder {
  std::size_t index;  // in the journal
  std::string name;
};

void OperatorSession(const DataDir& dir, int worker, Clock::time_point until, Journal& journal) {
  std::mt19937 random(static_cast<unsigned>(worker) * 7919u);
  std::vector<LiveOrder> live;
  for (int k = 0; Clock::now() < until;) {
    Span span{Clock::now(), {}};
    // About 60 orders live per operator, added and deleted in turn.
    if (live.size() < 8 || (live.size() < 60 && random() % 2 == 0)) {
      const Order order = SoakOrder(worker, k);
      RunOutcome outcome = RunProcess(Session(dir, AddKeys(order)));
      span.end = Clock::now();
      if (!Ran(outcome)) journal.Failed("add " + order.name, outcome);
      live.push_back({journal.Add({order, worker, k++, span, std::nullopt}), order.name});
    } else {
      const std::size_t pick = random() % live.size();
      RunOutcome outcome = RunProcess(Session(dir, DeleteKeys(live[pick].name)));
      span.end = Clock::now();
      if (!Ran(outcome)) journal.Failed("delete " + live[pick].name, outcome);
      journal.Deleted(live[pick].index, span);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
    }
  }
}

void PurgeLoop(const DataDir& dir, Clock::time_point until, Journal& journal) {
  while (Clock::now() < until) {
    RunOutcome outcome = RunProcess(Session(dir, PurgeKeys()));
    if (!Ran(outcome)) journal.Failed("purge", outcome);
    ++journal.purges;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

void CallRuns(const DataDir& dir, const DataDir& logs, Clock::time_point until, Journal& journal) {
  for (int n = 0; Clock::now() < until; ++n) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string log = logs / ("calls-" + std::to_string(n) + ".log");
    Span span{Clock::now(), {}};
    RunOutcome outcome = RunProcess(CallRun(dir, {"WKUP0700", "CALL"}, log));
    span.end = Clock::now();
    if (!Ran(outcome)) journal.Failed("call run " + std::to_string(n), outcome);
    journal.CallRun({span, log});
  }
}

// The orders a call run must have called: live for the whole run.
bool LiveThroughout(const Life& life, const Span& run) {
  return life.added.end < run.start && (!life.deleted || run.end < life.deleted->start);
}

// The orders a call run may have called: live at some moment of the run.
bool LiveAtSomeMoment(const Life& life, const Span& run) {
  return life.added.start < run.end && (!life.deleted || run.start < life.deleted->end);
}

void CheckCallRun(const CallRunSeen& run, const std::map<std::string, const Life*>& byPhone) {
  SCOPED_TRACE(run.log);
  std::set<std::string> called;
  std::map<int, int> lastK;  // per operator, calls come in the order of adding
  for (const std::string& number : CalledNumbers(run.log)) {
    auto found = byPhone.find(number);
    ASSERT_NE(found, byPhone.end()) << "a call for an unknown number " << number;
    const Life& life = *found->second;
    EXPECT_TRUE(called.insert(number).second) << "called twice: " << number;
    EXPECT_TRUE(LiveAtSomeMoment(life, run.span)) << "called but never live during the run: " << number;
    auto last = lastK.find(life.worker);
    if (last != lastK.end()) {
      EXPECT_LT(last->second, life.k) << "out of order: " << number;
    }
    lastK[life.worker] = life.k;
  }
  for (const auto& [number, life] : byPhone) {
    if (LiveThroughout(*life, run.span)) {
      EXPECT_TRUE(called.count(number)) << "not called: " << number;
    }
  }
}

// Every record is a whole order or its deleted mark; returns the live ones.
std::vector<std::string> CheckRecords(const std::string& bytes, const std::map<std::string, const Life*>& byName) {
  EXPECT_EQ(bytes.size() % 105, 0u) << "a torn record";
  std::vector<std::string> live;
  for (const std::string& record : RecordsOf(bytes)) {
    const std::string name = record.substr(0, 30);
    if (name.rfind("deleted ", 0) == 0) {
      const std::string address = record.substr(48, 25);
      bool known = false;
      for (const auto& [ignored, life] : byName) {
        Order marked = life->order;
        marked.name = marked.phone = "deleted";
        known = known || marked.Record() == record;
      }
      EXPECT_TRUE(known) << "a deleted mark of no order: " << address;
      continue;
    }
    auto found = byName.find(name.substr(0, name.find_last_not_of(' ') + 1));
    if (found == byName.end() || found->second->order.Record() != record) {
      ADD_FAILURE() << "a record that is no order: " << name;
      continue;
    }
    live.push_back(found->first);
  }
  return live;
}

// The names of the orders added and not deleted, sorted.
std::vector<std::string> ExpectedLive(const std::vector<Life>& lives) {
  std::set<std::string> expected;
  for (const Life& life : lives)
    if (!life.deleted) expected.insert(life.order.name);
  return std::vector<std::string>(expected.begin(), expected.end());
}

TEST(SoakTest, TwoOperatorsAPurgeLoopAndCallRunsLoseNothing) {
  DataDir dir, logs;
  dir.Install();
  Journal journal;
  const Clock::time_point until = Clock::now() + SoakTime();
  {
    std::vector<std::jthread> threads;
    threads.emplace_back(OperatorSession, std::cref(dir), 1, until, std::ref(journal));
    threads.emplace_back(OperatorSession, std::cref(dir), 2, until, std::ref(journal));
    threads.emplace_back(PurgeLoop, std::cref(dir), until, std::ref(journal));
    threads.emplace_back(CallRuns, std::cref(dir), std::cref(logs), until, std::ref(journal));
  }
  for (const std::string& failure : journal.failures_) ADD_FAILURE() << failure;

  std::map<std::string, const Life*> byName, byPhone;
  for (const Life& life : journal.lives_) {
    byName[life.order.name] = &life;
    byPhone[life.order.phone] = &life;
  }
  std::size_t calls = 0;
  for (const CallRunSeen& run : journal.callRuns_) {
    CheckCallRun(run, byPhone);
    calls += CalledNumbers(run.log).size();
  }

  std::vector<std::string> live = CheckRecords(dir.Read("wkupinfo.dat"), byName);
  std::vector<std::string> sorted(live);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, ExpectedLive(journal.lives_)) << "the live orders, each once";
  for (int worker : {1, 2}) {
    int last = -1;
    for (const std::string& name : live) {
      const Life& life = *byName[name];
      if (life.worker != worker) continue;
      EXPECT_LT(last, life.k) << "out of order: " << name;
      last = life.k;
    }
  }
  RecordProperty("adds", static_cast<int>(journal.lives_.size()));
  int deletes = 0;
  for (const Life& life : journal.lives_) deletes += life.deleted ? 1 : 0;
  RecordProperty("deletes", deletes);
  RecordProperty("purges", journal.purges.load());
  RecordProperty("call_runs", static_cast<int>(journal.callRuns_.size()));
  RecordProperty("calls", static_cast<int>(calls));
  std::printf("soak: %zu adds, %d deletes, %d purges, %zu call runs placing %zu calls, %zu orders live\n",
              journal.lives_.size(), deletes, journal.purges.load(), journal.callRuns_.size(), calls, live.size());
}

}  // namespace
}  // namespace wkup::robust
