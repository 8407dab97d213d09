#include "records/record_file.h"

namespace wkup {
void OpenRecordFile(int, const std::string&) {}
int16_t CountRecords(int) { return 0; }
void ReadRecord(int, int32_t) {}
void WriteRecord(int, int32_t) {}
void CloseFile(int) {}
void CloseAllFiles() {}
void ResetCounters() {}
}  // namespace wkup
namespace wkup {
AppendLock::AppendLock(int) : fd_(-1) {}
AppendLock::~AppendLock() {}
}  // namespace wkup
