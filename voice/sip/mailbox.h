// What the SIP thread tells the engine's caller: whether it started, the
// attempts that ended and the steps of their progress. Guarded by its
// mutex; the caller waits on `changed`, or polls Fd(), which is readable
// after each change (so that it can wait for other descriptors too).
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "voice/call_engine.h"

namespace wkup::voice::sip {

class Mailbox {
 public:
  Mailbox() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) FailErrno("cannot make the SIP thread's event descriptor");
  }
  ~Mailbox() {
    if (fd_ >= 0) close(fd_);
  }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;    // registered (or nothing to register): calls may begin
  bool ended = false;    // the SIP thread has stopped
  std::string failure;   // why it could not start
  std::string notReady;  // why no call can leave now (the registration lost); empty while calls can
  std::vector<Finished> finished;
  std::vector<Progress> steps;
  std::vector<CallInEvent> callIns;

  // Readable after a change.
  int Fd() const { return fd_; }
  // Makes Fd() unreadable until the next change.
  void Drain() const {
    uint64_t count = 0;
    if (fd_ >= 0 && read(fd_, &count, sizeof count) < 0) count = 0;
  }
  // Tells the waiters; with the mutex held.
  void Changed() {
    changed.notify_all();
    uint64_t one = 1;
    if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) one = 0;
  }

  void Post(Progress step) {
    std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(std::move(step));
    Changed();
  }
  void Post(Finished done) {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(std::move(done));
    Changed();
  }
  void Post(CallInEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    callIns.push_back(std::move(event));
    Changed();
  }
  void SetReady() {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    Changed();
  }
  void SetFailure(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = std::move(reason);
    Changed();
  }
  void SetNotReady(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex);
    notReady = std::move(reason);
  }
  void SetEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    Changed();
  }

 private:
  int fd_;
};

}  // namespace wkup::voice::sip
