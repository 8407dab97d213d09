// What the SIP thread tells the engine's caller: whether it started, the
// attempts that ended and the steps of their progress. Guarded by its
// mutex; the caller waits on `changed`.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "voice/call_engine.h"

namespace wkup::voice::sip {

struct Mailbox {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;   // registered (or nothing to register): calls may begin
  bool ended = false;   // the SIP thread has stopped
  std::string failure;  // why it could not start
  std::vector<Finished> finished;
  std::vector<Progress> steps;
  std::vector<CallInEvent> callIns;

  void Post(Progress step) {
    std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(std::move(step));
    changed.notify_all();
  }
  void Post(Finished done) {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(std::move(done));
    changed.notify_all();
  }
  void Post(CallInEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    callIns.push_back(std::move(event));
    changed.notify_all();
  }
  void SetReady() {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    changed.notify_all();
  }
  void SetFailure(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = std::move(reason);
    changed.notify_all();
  }
  void SetEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

}  // namespace wkup::voice::sip
