#include "console/null_backend.h"

#include <utility>

#include "base/failure.h"

namespace wkup {

NullBackend::NullBackend(std::string noKeyReason) : noKeyReason_(std::move(noKeyReason)) {}

void NullBackend::Wait(Console& console, int64_t deadline, WaitFor what) {
  if (what == WaitFor::Key) {
    if (console.QueuedKeys() > 0) return;
    Fail(FailureKind::NoInput, noKeyReason_);
  }
  if (deadline != kNoDeadline && deadline > now_) now_ = deadline;
}

}  // namespace wkup
