#include "voice/order_check.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/text.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"
#include "voice/dial.h"
#include "voice/message.h"

namespace wkup::voice {

std::optional<std::string> FindLiveOrder(const std::string& number, const std::string& message) {
  if (message.size() < 8 || message.compare(0, 4, "WKUP") != 0) return std::nullopt;
  std::string_view time = std::string_view(message).substr(4, 4);
  // No record file yet is no orders; the check makes none.
  if (access(kRecordFileName, F_OK) != 0 && errno == ENOENT) return std::nullopt;
  OpenRecordFile(1, kRecordFileName);  // under the shared lock, never through a link
  std::optional<std::string> name;
  try {
    const int32_t count = CountRecords(1);
    for (int32_t n = 1; n <= count && !name; ++n) {
      ReadRecord(1, n);
      std::string_view phone = PhoneText(G.Record);
      if (phone == kDeletedMark || phone != number) continue;
      if (UpperAscii(FieldText(G.Record.WakeTime)) != time) continue;
      name = TrimRight(FieldText(G.Record.Name));
    }
  } catch (...) {
    CloseAllFiles();
    throw;
  }
  CloseAllFiles();
  return name;
}

std::vector<int> DueMinutes() {
  std::vector<int> minutes;
  if (access(kRecordFileName, F_OK) != 0 && errno == ENOENT) return minutes;
  OpenRecordFile(1, kRecordFileName);
  try {
    const int32_t count = CountRecords(1);
    for (int32_t n = 1; n <= count; ++n) {
      ReadRecord(1, n);
      std::string_view phone = PhoneText(G.Record);
      std::optional<ClockTime> clock = MessageClock("WKUP" + std::string(FieldText(G.Record.WakeTime)) + ".zvd");
      if (phone == kDeletedMark || !clock || !DialsSomething(phone)) continue;
      minutes.push_back(clock->hour * 60 + clock->minute);
    }
  } catch (...) {
    CloseAllFiles();
    throw;
  }
  CloseAllFiles();
  return minutes;
}

}  // namespace wkup::voice
