// The record file operations. Files are known by number: 1 the record file
// (and config.dat during start-up), 2 the purge's temporary file.
#pragma once

#include <cstdint>
#include <string>

namespace wkup {

constexpr const char* kRecordFileName = "wkupinfo.dat";
constexpr const char* kTempFileName = "tempfile.tmp";

// Opens for reading and writing, creating a missing file; falls back to
// write-only, then read-only access. Never truncates.
void OpenRecordFile(int number, const std::string& file);
// Whole records in the file: its length divided by 105.
int16_t CountRecords(int number);
// Reads record n into the record buffer; bytes past the end read as zero.
void ReadRecord(int number, int32_t n);
// Writes the record buffer as record n. Writes to file 2 are gathered and
// made in blocks, at the latest by SyncFile or CloseFile, whose failure then
// reports them.
void WriteRecord(int number, int32_t n);
// Makes every write to the file and flushes it to disk.
void SyncFile(int number);
void CloseFile(int number);
void CloseAllFiles();
// Closes every file without making its gathered writes: the table as at
// start-up (for ResetGlobals).
void ResetOpenFiles();
void ResetCounters();

// Held by an append around its count and write of file 1, so that two
// processes appending at once write two records.
class AppendLock {
 public:
  explicit AppendLock(int number);
  ~AppendLock();
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  int fd_;
};

}  // namespace wkup
