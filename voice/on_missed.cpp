#include "voice/on_missed.h"

#include <signal.h>

#include <algorithm>

#include "base/escape.h"
#include "base/failure.h"
#include "base/message_name.h"

namespace wkup::voice {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kMissedTime{60};  // on_missed's time bound

// The log's event for an on_missed program that could not run or failed.
std::string MissedFailure(const std::string& what) { return "on_missed: " + what; }

}  // namespace

std::vector<std::string> MissedCommand(const std::vector<std::string>& pattern, const std::string& number,
                                       const std::string& name, const std::string& time,
                                       const std::string& reason) {
  // The reason holds far-end text and the name the order's: escaped as for a log.
  const std::string safeName = EscapeText(name), safeReason = EscapeText(reason);
  const std::pair<const char*, const std::string*> values[] = {
      {"{number}", &number}, {"{name}", &safeName}, {"{time}", &time}, {"{reason}", &safeReason}};
  std::vector<std::string> argv;
  for (const std::string& word : pattern) {
    std::string filled;
    for (size_t at = 0; at < word.size();) {
      bool replaced = false;
      for (const auto& [key, value] : values) {
        size_t length = std::char_traits<char>::length(key);
        if (word.compare(at, length, key) != 0) continue;
        filled += *value;
        at += length;
        replaced = true;
        break;
      }
      if (!replaced) filled += word[at++];
    }
    argv.push_back(filled);
  }
  return argv;
}

void RunOnMissedNow(const Settings& settings, const CallLog& log, const std::string& number,
                    const std::string& name, const std::string& message, const std::string& reason) {
  if (settings.onMissed.empty()) return;
  try {
    Subprocess child(MissedCommand(settings.onMissed, number, name, MessageTimeText(message), reason));
    const auto deadline = Clock::now() + kMissedTime;
    auto left = [&] { return std::chrono::duration_cast<milliseconds>(deadline - Clock::now()); };
    while (!child.AtEnd() && left().count() > 0) child.ReadSome(left());  // its output is dropped
    if (!child.WaitFor(std::max(milliseconds(0), left()))) child.Signal(SIGKILL);
    int status = child.Wait();
    if (!Succeeded(status)) log.Record(MissedFailure(settings.onMissed[0] + " " + DescribeStatus(status)));
  } catch (const Failure& failure) {
    log.Record(MissedFailure(failure.what()));
  }
}

void MissedPrograms::Start(const Settings& settings, CallLog log, const std::string& number,
                           const std::string& name, const std::string& message, const std::string& reason) {
  if (settings.onMissed.empty()) return;
  std::vector<std::string> argv = MissedCommand(settings.onMissed, number, name, MessageTimeText(message), reason);
  try {
    running_.push_back(
        {std::make_unique<Subprocess>(argv), Clock::now() + kMissedTime, settings.onMissed[0], log});
  } catch (const Failure& failure) {
    log.Record(MissedFailure(failure.what()));
  }
}

void MissedPrograms::Reap(bool ending) {
  for (auto it = running_.begin(); it != running_.end();) {
    Subprocess& child = *it->child;
    while (!child.AtEnd() && !child.ReadSome(milliseconds(0)).empty()) {
    }
    if (ending || Clock::now() > it->deadline) {
      child.Signal(SIGKILL);
    } else if (!child.WaitFor(milliseconds(0))) {
      ++it;
      continue;
    }
    int status = child.Wait();
    if (!Succeeded(status)) it->log.Record(MissedFailure(it->program + " " + DescribeStatus(status)));
    it = running_.erase(it);
  }
}

}  // namespace wkup::voice
