// The record file operations. Files are known by number: 1 the record file,
// 2 the purge's temporary file. ForEachOrder reads orders as values, without
// the numbered files and the record buffer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "records/record.h"

namespace wkup {

constexpr const char* kRecordFileName = "wkupinfo.dat";
constexpr const char* kTempFileName = "tempfile.tmp";
// Guests' names and numbers: for the owner and the data directory's group,
// never for every account of the machine.
constexpr mode_t kRecordFileMode = 0660;

// The most orders a record file may hold: record numbers are 16-bit signed
// numbers, and 32,767 is the last of them.
constexpr int32_t kMaxRecords = 32767;

// The numbers of the open-file table.
constexpr int kRecordFileNumber = 1;  // wkupinfo.dat
constexpr int kTempFileNumber = 2;    // the purge's tempfile.tmp

// Whole records in a file of size bytes named name; fails, as every
// operation that counts does, for more than kMaxRecords.
int32_t WholeRecords(off_t size, const std::string& name);

// Whether ForEachOrder visits the bytes after the last whole record, when
// the file's length is not a multiple of a record, as an incomplete order.
enum class IncompleteRecord { Skip, Visit };

// Calls visit with every whole record of the record file in the current
// directory, in file order, until visit returns false. Read under the data
// directory's shared lock, never through a link, FIFO or device; no file
// is none and makes none. Touches neither G nor the numbered files.
void ForEachOrder(const std::function<bool(const Order&)>& visit,
                  IncompleteRecord incomplete = IncompleteRecord::Skip);

// Under the data directory's lock, before the record file is used: a
// replacement of it or of its side store (records/order_plans.h) that a
// kill or a power cut left unfinished (a copy in place, see
// base/replace_file.h) is finished, under the exclusive lock (taken for it
// when only the shared one is held, then given back).
void FinishRecordFileReplacement();

// Opens for reading and writing, creating a missing file (and then flushing
// the directory's entry to disk); falls back to write-only, then read-only
// access. Never truncates, never follows a symbolic link.
void OpenRecordFile(int number, const std::string& file);
// Takes fd, opened and owned by the caller, as file number under name:
// CloseFile makes its gathered writes but leaves fd open.
void UseOpenFile(int number, int fd, const std::string& name);
// Whole records in the file: its length divided by 105, at full width. A
// file of more than kMaxRecords whole records is refused, untouched: every
// operation that counts fails here with the same reason.
int32_t CountRecords(int number);
// Reads record n into the record buffer; bytes past the end read as zero.
// Reads are served from a read-ahead of the bytes that follow, until
// DropReadAhead.
void ReadRecord(int number, int32_t n);
// Makes the next ReadRecord go to the file: called after every wait (a
// confirmation screen, a voice program), during which another process may
// have changed the records.
void DropReadAhead(int number);
// Writes the record buffer as record n. Writes to file 2 are gathered and
// made in blocks, at the latest by SyncFile or CloseFile, whose failure then
// reports them. A write to the record file is preceded by its side store's
// step (records/order_plans.h), under the RecordWriteLock the caller holds.
void WriteRecord(int number, int32_t n);
// Makes every write to the file and flushes its data to disk (fdatasync).
void SyncFile(int number);
void CloseFile(int number);
void CloseAllFiles();
// Closes every file without making its gathered writes: the table as at
// start-up (for ResetGlobals).
void ResetOpenFiles();
void ResetCounters();

// Appends the record buffer behind the last whole record of file 1 and
// flushes it to disk, under the write lock, as AppendRecords does. Refused,
// the file left as it was, when the file already holds kMaxRecords orders.
void AppendRecord(int number);

// Appends count records behind the last whole record of file number (over
// an incomplete last record, as WriteRecord does) in blocks, and flushes
// them to disk; for a caller that holds the RecordWriteLock. All or none:
// refused, the file left as it was, when they would pass kMaxRecords, and
// a write or flush that fails is undone (the file's old bytes and length
// put back) before the failure is reported.
void AppendRecords(int number, const WakeupRecord* records, int32_t count);

// Held around a count or a read and the write that depends on it (an
// append, a change in place), so that two processes writing file 1 at once
// do not overwrite each other's record. Taking it drops the read-ahead.
class RecordFileLock;
class RecordWriteLock {
 public:
  explicit RecordWriteLock(int number);
  ~RecordWriteLock();
  RecordWriteLock(const RecordWriteLock&) = delete;
  RecordWriteLock& operator=(const RecordWriteLock&) = delete;

 private:
  std::unique_ptr<RecordFileLock> lock_;
};

}  // namespace wkup
