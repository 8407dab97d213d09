#include "voice/order_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/failure.h"
#include "base/text.h"
#include "records/dir_lock.h"
#include "records/record.h"
#include "records/record_file.h"
#include "voice/files.h"

namespace wkup::voice {

namespace {

std::string_view Trimmed(std::string_view field) {
  size_t end = field.find_last_not_of(' ');
  if (end == std::string_view::npos) return {};
  field = field.substr(0, end + 1);
  return field.substr(field.find_first_not_of(' '));
}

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
    const char* record = records.data() + at;
    std::string_view phone = Trimmed({record + offsetof(WakeupRecord, Phone), sizeof WakeupRecord::Phone});
    if (phone == "deleted" || phone != number) continue;
    std::string_view wake(record + offsetof(WakeupRecord, WakeTime), sizeof WakeupRecord::WakeTime);
    if (UpperAscii(std::string(wake)) != time) continue;
    std::string name(record + offsetof(WakeupRecord, Name), sizeof WakeupRecord::Name);
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
  }
  return std::nullopt;
}

}  // namespace wkup::voice
