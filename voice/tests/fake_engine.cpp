#include "voice/tests/fake_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "base/failure.h"
#include "base/small_file.h"
#include "base/stop_signals.h"

namespace wkup::voice::testing {

namespace {

using Clock = std::chrono::steady_clock;

class FakeEngine : public CallEngine {
 public:
  explicit FakeEngine(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

  void Start() override {
    ++state_->starts;
    const FakeScript& script = state_->script;
    bool fails = script.failingStarts < 0 || state_->starts <= script.failingStarts;
    if (!script.startFailure.empty() && fails) Fail(FailureKind::Io, script.startFailure);
  }

  void Begin(const CallRequest& request) override {
    int attempt = ++attempts_[request.number];
    state_->begun.push_back(request.number);
    state_->requests.push_back(request);
    state_->mostAtOnce = std::max(state_->mostAtOnce, ++state_->inProgress);
    if (!state_->script.journal.empty()) {
      int fd = open(state_->script.journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      WriteAndClose(fd, std::to_string(getpid()) + " " + request.number + "\n", state_->script.journal,
                    Flush::ToDisk);
    }
    if (state_->script.onBegin) state_->script.onBegin(request, attempt);
    Finished finished;
    finished.id = request.id;
    finished.result = {Outcome::Answered, "fake"};
    const auto& results = state_->script.results[request.number];
    if (attempt <= static_cast<int>(results.size())) finished.result = results[static_cast<size_t>(attempt - 1)];
    finished.keyPressed = finished.result.outcome == Outcome::Answered && state_->script.keyPressed;
    if (state_->script.oneLine.count(request.number) != 0 && ++lines_[request.number] > 1)
      finished.result = {Outcome::Busy, "486 Busy Here"};
    if (request.snoozeMinutes > 0 && state_->script.snoozes.erase(request.number) != 0) {
      finished.result = {Outcome::Answered, "fake"};
      finished.keyPressed = true;
      finished.snoozed = true;
    }
    calls_.push_back({Clock::now() + state_->script.callTime, finished});
    numbers_[request.id] = request.number;
  }

  std::vector<Finished> Poll(std::chrono::milliseconds timeout, std::vector<Progress>*) override {
    auto until = Clock::now() + timeout;
    std::vector<Finished> done;
    while (done.empty() && Clock::now() < until && StopSignal() == 0) {
      for (auto it = calls_.begin(); it != calls_.end();) {
        if (state_->script.hang || it->first > Clock::now()) {
          ++it;
          continue;
        }
        done.push_back(it->second);
        if (!NotReady().empty())
          done.back() = {it->second.id, {Outcome::Failed, "registration lost"}, false, false, false};
        if (state_->script.oneLine.count(numbers_[it->second.id]) != 0) --lines_[numbers_[it->second.id]];
        it = calls_.erase(it);
        --state_->inProgress;
      }
      if (!done.empty()) break;
      pollfd wake{wakeFd_, POLLIN, 0};
      if (poll(&wake, wakeFd_ >= 0 ? 1 : 0, 5) > 0) break;
    }
    return done;
  }

  std::string NotReady() const override { return state_->script.notReady ? state_->script.notReady() : ""; }

  bool WakeOn(int fd) override {
    wakeFd_ = state_->script.wakes ? fd : -1;
    return state_->script.wakes;
  }

  void Stop() override {
    state_->stopped = true;
    state_->inProgress -= static_cast<int>(calls_.size());
    calls_.clear();
  }

 private:
  std::shared_ptr<FakeState> state_;
  std::map<std::string, int> attempts_;
  std::map<std::string, int> lines_;    // calls in progress to a telephone of one line
  std::map<int, std::string> numbers_;  // by request id
  int wakeFd_ = -1;
  std::vector<std::pair<Clock::time_point, Finished>> calls_;
};

}  // namespace

EngineFactory FakeEngines(std::shared_ptr<FakeState> state) {
  return [state](const Settings&) { return std::make_unique<FakeEngine>(state); };
}

std::vector<std::pair<int, std::string>> ReadJournal(const std::filesystem::path& journal) {
  std::vector<std::pair<int, std::string>> entries;
  if (!std::filesystem::exists(journal)) return entries;
  std::istringstream lines(ReadSmallFile(journal));
  for (std::string line; std::getline(lines, line);) {
    size_t blank = line.find(' ');
    entries.push_back({std::stoi(line.substr(0, blank)), line.substr(blank + 1)});
  }
  return entries;
}

}  // namespace wkup::voice::testing
