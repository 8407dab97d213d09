// The record file at the level of a descriptor: how it is opened, read
// whole, appended to and locked. Shared by the numbered files
// (record_file.cpp), the side store's step of a change (plan_store.cpp) and
// the write side (live_orders.cpp), which keep no file open between calls.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/file_lock.h"

namespace wkup {

// Opens name for reading and writing, creating it (kRecordFileMode) and
// then flushing the directory's entry; falls back to write-only, then
// read-only access. Never follows a symbolic link. -1 with errno when it
// cannot; refusal is then, or for a fallback, the first refusal of access.
int OpenRecordFileFd(const std::string& name, int& refusal);
// Fails as an open of the record file fails (errno as left).
[[noreturn]] void FailRecordFileOpen(const std::string& name);

// Every byte of the open file, an incomplete last record too. Fails for
// more than kMaxRecords whole records.
std::string ReadRecordImage(int fd, const std::string& name);

// Writes bytes at start (records appended behind the last whole record,
// over an incomplete one) and flushes them to disk. A write or flush that
// fails puts back the file's old bytes from start on, and its length,
// before the failure goes on: no torn order is left behind. refusal: why
// the file was opened without write access, the reason then given.
void AppendRecordBytes(int fd, const std::string& name, off_t start, std::string_view bytes, int refusal = 0);

// The record file's lock (flock on its descriptor): exclusive for a writer
// from its read to its flush, shared for a reader of the records and the
// side store together. The process knows whether it holds the exclusive
// one: a reader in it then takes none (it would wait for itself).
class RecordFileLock {
 public:
  RecordFileLock(int fd, LockKind kind, const std::string& name);
  ~RecordFileLock();
  RecordFileLock(const RecordFileLock&) = delete;
  RecordFileLock& operator=(const RecordFileLock&) = delete;

 private:
  int fd_;
  LockKind kind_;
  bool taken_ = false;
};
// Whether this process holds the record file's exclusive lock.
bool RecordFileLockedForWriting();

}  // namespace wkup
