// The call run's one flush for the voice programs it starts. Flushing
// each hand-over (a file and its directory) costs more than starting the
// program; so the call run offers its children, through their environment,
// to flush for them: a child that takes the offer says so (a byte on a
// pipe the variable names) and may then leave its writes to the page
// cache; once the last child ended, and before it ends itself (so before
// the schedule records the minute as done), the call run flushes the file
// system of the data directory (syncfs) where a child took the offer. A
// power cut before that flush leaves a minute the schedule has not
// recorded, which it calls again; whatever of the writes survived must
// then be taken for what it is (a job cut short is replaced, voice/spool.h).
// A voice program started any other way (by hand), or one whose word
// cannot be passed on, flushes its own writes, as it always did.
#pragma once

#include <filesystem>

namespace wkup {

// Offers the children started from now on to flush for them.
void PromiseFlushToChildren();

// The offer of the process that started this one, taken out of the
// environment at once, so that no process this one starts (a dialer that
// outlives the call run, a program it runs) is offered it.
class FlushOffer {
 public:
  // None where the variable names no pipe.
  static FlushOffer Take();
  ~FlushOffer();
  FlushOffer(FlushOffer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FlushOffer(const FlushOffer&) = delete;
  FlushOffer& operator=(const FlushOffer&) = delete;
  FlushOffer& operator=(FlushOffer&&) = delete;

  // Takes the offer up: whether the offerer now flushes for this process
  // (false where there is none, or the word cannot be passed on: then this
  // process flushes its own writes).
  bool Accept();

 private:
  explicit FlushOffer(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether a child took the offer since the last call.
bool FlushOwed();

// Flushes the file system that holds dir to disk; fails naming dir.
void FlushFileSystemOf(const std::filesystem::path& dir);

}  // namespace wkup
