#include "tests/support/headless_backend.h"

#include <algorithm>

#include "base/failure.h"

namespace wkup {

void HeadlessBackend::Type(std::string_view characters) {
  for (char c : characters) typed_.emplace_back(1, c);
}

void HeadlessBackend::Key(int16_t keyCode) { typed_.push_back(KeyTextOf(keyCode)); }

void HeadlessBackend::Keys(std::initializer_list<int16_t> keyCodes) {
  for (int16_t code : keyCodes) Key(code);
}

void HeadlessBackend::KeyAt(int64_t at, int16_t keyCode) {
  timed_.push_back({at, KeyTextOf(keyCode)});
  std::stable_sort(timed_.begin(), timed_.end(), [](const TimedKey& a, const TimedKey& b) { return a.at < b.at; });
}

void HeadlessBackend::DeliverDue(Console& console) {
  while (!timed_.empty() && timed_.front().at <= now_) {
    console.PushKey(timed_.front().text);
    timed_.erase(timed_.begin());
  }
}

void HeadlessBackend::Drain(Console& console) { DeliverDue(console); }

void HeadlessBackend::Wait(Console& console, int64_t deadline, WaitFor what) {
  DeliverDue(console);
  if (what == WaitFor::Key) {
    if (console.QueuedKeys() > 0) return;
    ++keyWaits_;
    if (onKeyWait_) onKeyWait_(console);
    if (nextTyped_ < typed_.size()) {
      console.PushKey(typed_[nextTyped_++]);
      return;
    }
    if (timed_.empty()) Fail(FailureKind::NoInput, "no more scripted keys");
    now_ = timed_.front().at;
    DeliverDue(console);
    return;
  }
  int64_t until = deadline;
  if (!timed_.empty() && (until == kNoDeadline || timed_.front().at < until)) until = timed_.front().at;
  if (until != kNoDeadline && until > now_) now_ = until;
  DeliverDue(console);
}

void HeadlessBackend::Show(Console& console) {
  if (onShow_) onShow_(console);
}

void HeadlessBackend::Tone(int frequency, double ticks) { tones_.push_back({frequency, ticks, now_}); }

}  // namespace wkup
