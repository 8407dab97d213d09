#include "records/purge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/plan_store.h"
#include "records/record.h"
#include "records/record_file.h"

namespace wkup {

namespace {

// Copies the live records of file 1 to file 2; kept gets the numbers of
// those copied. Record 1 is read in every case; only whole records are
// copied, so a file holding none gives an empty copy.
void CopyLiveRecords(std::vector<int32_t>& kept) {
  G.OutRecord = 1;
  do {
    ReadRecord(kRecordFileNumber, G.CurrentRecord);
    if (!PurgeDrops(G.Record) && G.CurrentRecord <= G.RecordCount) {
      WriteRecord(kTempFileNumber, G.OutRecord);
      ++G.OutRecord;
      kept.push_back(G.CurrentRecord);
    }
    if (G.CurrentRecord == kMaxRecords) break;
    ++G.CurrentRecord;
  } while (G.CurrentRecord <= G.RecordCount);
}

// A record file that this user may not change is not replaced either.
void CheckRecordFileWritable() {
  if (faccessat(AT_FDCWD, kRecordFileName, W_OK, AT_EACCESS) != 0)
    FailErrno(std::string("cannot purge ") + kRecordFileName);
}

// After a failure: the copy's gathered writes may fail again at the close,
// which must not hide the first reason.
void CloseWithoutFailing() {
  try {
    CloseAllFiles();
  } catch (const Failure&) {
    CloseAllFiles();
  }
}

// The copy is written beside the record file and replaces it whole; it keeps
// the old file's permissions, group and (where allowed) owner, so that every
// operator who could change the orders still can. The side store is
// written for the copy first (records/order_plans.h).
void ReplaceWithLiveRecords() {
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  G.RecordCount = static_cast<int16_t>(CountRecords(kRecordFileNumber));
  CheckRecordFileWritable();
  FileReplacement copy(kRecordFileName, kTempFileName, kRecordFileMode);
  std::vector<int32_t> kept;
  try {
    UseOpenFile(kTempFileNumber, copy.Fd(), kTempFileName);
    CopyLiveRecords(kept);
    CloseAllFiles();  // makes the gathered writes
  } catch (...) {
    CloseWithoutFailing();  // while the copy's descriptor is still open
    throw;
  }
  plan_store::BeforePurge(kept);
  copy.Commit();
}

}  // namespace

void RemoveDeletedRecords() {
  ResetCounters();
  ExclusiveDirectoryLock lock;  // waits while other users finish
  try {
    ReplaceWithLiveRecords();
  } catch (...) {
    CloseWithoutFailing();
    throw;
  }
}

}  // namespace wkup
