#include "voice/retry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/failure.h"

namespace wkup::voice {

namespace {

CallResult SafeAttempt(const Attempt& attempt) {
  try {
    return attempt();
  } catch (const Failure& failure) {
    return {Outcome::Failed, failure.what()};
  }
}

void DetachStandardStreams() {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
  close_range(3, ~0u, 0);
}

[[noreturn]] void RunDetached(int retries, int seconds, const CallLog& log, const Attempt& attempt) {
  setsid();
  signal(SIGHUP, SIG_IGN);
  if (fork() != 0) _exit(0);  // the session leader goes; the retrier stays
  DetachStandardStreams();
  try {
    RunRetries(retries, seconds, log, attempt);
  } catch (...) {
  }
  _exit(0);
}

}  // namespace

std::string AttemptEvent(int number, int total, const CallResult& result) {
  return "attempt " + std::to_string(number) + " of " + std::to_string(total) + ": " + Describe(result);
}

void RunRetries(int retries, int seconds, const CallLog& log, const Attempt& attempt) {
  for (int number = 2; number <= retries + 1; ++number) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    CallResult result = SafeAttempt(attempt);
    log.Record(AttemptEvent(number, retries + 1, result));
    if (result.outcome == Outcome::Answered) return;
  }
  log.Record("not answered after " + std::to_string(retries + 1) + " attempts");
}

void ScheduleRetries(int retries, int seconds, CallLog log, const Attempt& attempt) {
  log.SetQuiet(true);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) FailErrno("cannot start the retries");
  if (child == 0) RunDetached(retries, seconds, log, attempt);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace wkup::voice
