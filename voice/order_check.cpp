#include "voice/order_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/failure.h"
#include "base/text.h"
#include "records/dir_lock.h"
#include "records/record.h"
#include "records/record_file.h"
#include "voice/files.h"

namespace wkup::voice {

namespace {

class SharedLock {
 public:
  SharedLock() : took_(LockDirectoryShared()) {}
  ~SharedLock() {
    if (took_) UnlockDirectory();
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  bool took_;
};

std::string ReadRecordFile() {
  SharedLock lock;
  try {
    return ReadWholeFile(kRecordFileName);
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::FileNotFound) return "";
    throw;
  }
}

}  // namespace

std::optional<std::string> FindLiveOrder(const std::string& number, const std::string& message) {
  if (message.size() < 8 || message.compare(0, 4, "WKUP") != 0) return std::nullopt;
  std::string_view time = std::string_view(message).substr(4, 4);
  std::string records = ReadRecordFile();
  for (size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    WakeupRecord order;
    std::memcpy(&order, records.data() + at, kRecordSize);
    std::string_view phone = PhoneText(order);
    if (phone == kDeletedMark || phone != number) continue;
    if (UpperAscii(FieldText(order.WakeTime)) != time) continue;
    return TrimRight(FieldText(order.Name));
  }
  return std::nullopt;
}

}  // namespace wkup::voice
