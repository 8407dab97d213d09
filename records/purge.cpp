#include "records/purge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "base/failure.h"
#include "base/text.h"
#include "console/console.h"
#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"

namespace wkup {

namespace {

std::string BoxLine(char left, const std::string& inner, char right) {
  return std::string(1, left) + inner + std::string(1, right);
}

void DrawPurgeBox() {
  const std::string rule(22, static_cast<char>(196));
  const char side = static_cast<char>(179);
  const std::string lines[] = {
      BoxLine(static_cast<char>(218), rule, static_cast<char>(191)),
      BoxLine(side, " Purging Records      ", side),
      BoxLine(side, std::string(22, ' '), side),
      BoxLine(side, "   Please Wait......  ", side),
  };
  int row = 13;
  for (const std::string& line : lines) {
    MoveCursor(row++, 29);
    PutText(line, true);
  }
  MoveCursor(17, 29);
  PutText(BoxLine(static_cast<char>(192), rule, static_cast<char>(217)), false);
}

bool PurgeDeleted() { return TrimRight(FieldText(G.Record.Phone)) == "deleted"; }

// A leftover temporary file is removed, so that the copy starts empty.
void RemoveTempFile(bool mustSucceed) {
  if (std::remove(kTempFileName) != 0 && errno != ENOENT && mustSucceed)
    FailErrno(std::string("cannot remove the leftover ") + kTempFileName);
}

// Copies the live records of file 1 to file 2. Record 1 is read in every
// case; only whole records are copied, so a file holding none gives an
// empty copy.
void CopyLiveRecords() {
  G.OutRecord = 1;
  do {
    ReadRecord(1, G.CurrentRecord);
    if (!PurgeDeleted() && G.CurrentRecord <= G.RecordCount) {
      WriteRecord(2, G.OutRecord);
      ++G.OutRecord;
    }
    if (G.CurrentRecord == std::numeric_limits<int16_t>::max()) break;
    ++G.CurrentRecord;
  } while (G.CurrentRecord <= G.RecordCount);
}

// A record file that this user may not change is not replaced either.
void CheckRecordFileWritable() {
  if (faccessat(AT_FDCWD, kRecordFileName, W_OK, AT_EACCESS) != 0)
    FailErrno(std::string("cannot purge ") + kRecordFileName);
  if (G.RecordCount < 0)
    Fail(FailureKind::InvalidArgument,
         std::string("cannot purge ") + kRecordFileName + ": it holds more than 32767 records");
}

void WriteTempCopy() {
  OpenRecordFile(1, kRecordFileName);
  G.RecordCount = CountRecords(1);
  CheckRecordFileWritable();
  RemoveTempFile(true);
  OpenRecordFile(2, kTempFileName);
  CopyLiveRecords();
  SyncFile(2);
  CloseAllFiles();
}

// The new file keeps the old one's permissions, so that every operator who
// could change the orders still can.
void KeepPermissions() {
  struct stat old {};
  if (stat(kRecordFileName, &old) != 0) FailErrno(std::string("cannot read the permissions of ") + kRecordFileName);
  if (chmod(kTempFileName, old.st_mode & 07777) != 0)
    FailErrno(std::string("cannot set the permissions of ") + kTempFileName);
}

void ReplaceRecordFile() {
  KeepPermissions();
  if (std::rename(kTempFileName, kRecordFileName) != 0)
    FailErrno(std::string("cannot rename ") + kTempFileName + " to " + kRecordFileName);
  SyncDirectory();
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

}  // namespace

void PurgeRecords() {
  ResetCounters();
  DrawPurgeBox();
  Pause(1);
  ExclusiveDirectoryLock lock;  // the box stays up while other users finish
  try {
    WriteTempCopy();
    ReplaceRecordFile();
  } catch (...) {
    CloseWithoutFailing();
    RemoveTempFile(false);
    throw;
  }
}

}  // namespace wkup
