#include "records/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/file_lock.h"
#include "base/replace_file.h"
#include "base/small_file.h"
#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/order_plans.h"
#include "records/plan_store.h"
#include "records/record_io.h"

namespace wkup {

namespace {

// Records moved in one system call: read ahead by a scan, or gathered from
// the purge's writes to its temporary file. 624 records (65,520 bytes) are
// the most whole records within 64 KiB.
constexpr std::size_t kBlockBytes = 624 * kRecordSize;

struct OpenFile {
  int fd = -1;
  bool ownsFd = true;  // closed by CloseFile
  std::string name;
  bool holdsDirLock = false;
  // Why reading and writing was refused when the file was opened for one of
  // them only (0 otherwise): the reason for the other's failure.
  int refusal = 0;
  // File 2 is written only by the purge, one record after another: its
  // writes are gathered and reach the file in blocks. Writes to file 1 go
  // to the file at once, under whatever lock the caller holds.
  bool gathersWrites = false;
  // Bytes of the file from cacheStart on, as last read into buffer; empty
  // when unknown.
  off_t cacheStart = 0;
  std::string_view cache;
  std::vector<char> buffer;
  // Writes not yet made, for the bytes from pendingStart on.
  off_t pendingStart = 0;
  std::string pending;
};

std::array<OpenFile, 3> files;  // numbers 1 and 2

[[noreturn, gnu::cold]] void FailFileNumber(int number, const char* problem) {
  Fail(FailureKind::InvalidArgument, "file number " + std::to_string(number) + problem);
}

inline OpenFile& Slot(int number) {
  if (number < 1 || number >= static_cast<int>(files.size())) FailFileNumber(number, " is not valid");
  return files[static_cast<std::size_t>(number)];
}

inline OpenFile& OpenSlot(int number) {
  OpenFile& file = Slot(number);
  if (file.fd < 0) FailFileNumber(number, " is not open");
  return file;
}

// A read or write that the open mode forbids fails with the refusal of
// the open, not with EBADF.
[[noreturn]] void FailAccess(const OpenFile& file, const char* action) {
  if (errno == EBADF && file.refusal != 0) errno = file.refusal;
  FailErrno(std::string("cannot ") + action + " " + file.name);
}

[[noreturn, gnu::cold]] void FailRecordNumber(const OpenFile& file, int32_t n, const char* action) {
  Fail(FailureKind::InvalidArgument, std::string("cannot ") + action + " " + file.name + ": record number " +
                                         std::to_string(n) + " is not positive");
}

inline off_t RecordOffset(const OpenFile& file, int32_t n, const char* action) {
  if (n <= 0) FailRecordNumber(file, n, action);
  return static_cast<off_t>(n - 1) * static_cast<off_t>(kRecordSize);
}

// Reads up to size bytes at offset; fewer only at the end of the file.
std::size_t ReadAt(const OpenFile& file, char* out, std::size_t size, off_t offset) {
  ssize_t got = ReadFully(file.fd, out, size, offset);
  if (got < 0) FailAccess(file, "read");
  return static_cast<std::size_t>(got);
}

void WriteAt(const OpenFile& file, const char* in, std::size_t size, off_t offset) {
  if (WriteFully(file.fd, in, size, offset) < 0) FailAccess(file, "write");
}

// Makes the gathered writes. They are dropped first, so that a failure
// leaves nothing behind to be tried again at the close.
void FlushWrites(OpenFile& file) {
  if (file.pending.empty()) return;
  std::string bytes;
  bytes.swap(file.pending);
  WriteAt(file, bytes.data(), bytes.size(), file.pendingStart);
}

void GatherWrite(OpenFile& file, const char* in, off_t offset) {
  if (offset != file.pendingStart + static_cast<off_t>(file.pending.size())) FlushWrites(file);
  if (file.pending.empty()) {
    file.pendingStart = offset;
    file.pending.reserve(kBlockBytes);
  }
  file.pending.append(in, kRecordSize);
  if (file.pending.size() >= kBlockBytes) FlushWrites(file);
}

void FillCache(OpenFile& file, off_t offset) {
  FlushWrites(file);
  file.cacheStart = offset;
  if (file.buffer.empty()) file.buffer.resize(kBlockBytes);
  file.cache = std::string_view(file.buffer.data(), ReadAt(file, file.buffer.data(), file.buffer.size(), offset));
}

bool Cached(const OpenFile& file, off_t offset) {
  return offset >= file.cacheStart &&
         offset + static_cast<off_t>(kRecordSize) <= file.cacheStart + static_cast<off_t>(file.cache.size());
}

// Whether writes to the file change the record file of the current
// directory, whose side store must follow them.
bool KeepsPlans(int number, const OpenFile& file) {
  return number == kRecordFileNumber && file.name == kRecordFileName;
}

}  // namespace

void FinishRecordFileReplacement() {
  // The side store is finished too: both are read together.
  for (const char* name : {kOrderPlanFileName, kRecordFileName}) {
    if (DirectoryLockMode() == DirLockMode::Exclusive) {
      FinishReplacement(name);
      continue;
    }
    // Between the conversions another process may replace it, and be
    // killed: the check is made again after each replacement finished here.
    while (ReplacementUnfinished(name)) {
      ConvertDirectoryLock(DirLockMode::Exclusive);
      bool finished = FinishReplacement(name);
      ConvertDirectoryLock(DirLockMode::Shared);
      if (!finished) break;
    }
  }
}

void OpenRecordFile(int number, const std::string& file) {
  OpenFile& slot = Slot(number);
  if (slot.fd >= 0) FailFileNumber(number, " is already open");
  // The lock comes first, so that a purge cannot replace the file between
  // this open and its first use.
  const bool recordFile = number == kRecordFileNumber && file == kRecordFileName;
  bool lockTaken = recordFile && LockDirectoryShared();
  if (recordFile) {
    try {
      FinishRecordFileReplacement();
    } catch (...) {
      if (lockTaken) UnlockDirectory();
      throw;
    }
  }
  int refusal = 0;
  int fd = -1;
  try {
    fd = OpenRecordFileFd(file, refusal);
  } catch (...) {
    if (lockTaken) UnlockDirectory();
    throw;
  }
  if (fd < 0) {
    int err = errno;
    if (lockTaken) UnlockDirectory();
    errno = err;
    FailRecordFileOpen(file);
  }
  slot = OpenFile{};
  slot.fd = fd;
  slot.name = file;
  slot.holdsDirLock = lockTaken;
  slot.refusal = refusal;
  slot.gathersWrites = number == kTempFileNumber;
}

void UseOpenFile(int number, int fd, const std::string& name) {
  OpenFile& slot = Slot(number);
  if (slot.fd >= 0) FailFileNumber(number, " is already open");
  slot = OpenFile{};
  slot.fd = fd;
  slot.ownsFd = false;
  slot.name = name;
  slot.gathersWrites = number == kTempFileNumber;
}

int32_t CountRecords(int number) {
  OpenFile& file = OpenSlot(number);
  FlushWrites(file);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) FailErrno("cannot find the length of " + file.name);
  return WholeRecords(info.st_size, file.name);
}

int32_t WholeRecords(off_t size, const std::string& name) {
  off_t count = size / static_cast<off_t>(kRecordSize);
  if (count > kMaxRecords)
    Fail(FailureKind::InvalidArgument, "cannot use " + name + ": it holds more than " +
                                           std::to_string(kMaxRecords) +
                                           " orders, the most a record file may hold");
  return static_cast<int32_t>(count);
}

void ForEachOrder(const std::function<bool(const Order&)>& visit, IncompleteRecord incomplete) {
  // The lock first, so that a purge cannot replace the file meanwhile.
  struct Unlock {
    bool taken;
    ~Unlock() {
      if (taken) UnlockDirectory();
    }
  } lock{LockDirectoryShared()};
  FinishRecordFileReplacement();
  int fd = TryOpenSmallFile(kRecordFileName, {O_RDONLY, 0});
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0) FailRecordFileOpen(kRecordFileName);
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) FailErrno(std::string("cannot find the length of ") + kRecordFileName);
  const int32_t count = WholeRecords(info.st_size, kRecordFileName);
  std::vector<char> block(kBlockBytes);
  Order order;
  for (int32_t first = 1; first <= count;) {
    const int32_t inBlock = std::min<int32_t>(count - first + 1, static_cast<int32_t>(kBlockBytes / kRecordSize));
    const std::size_t wanted = static_cast<std::size_t>(inBlock) * kRecordSize;
    ssize_t got =
        ReadFully(fd, block.data(), wanted, static_cast<off_t>(first - 1) * static_cast<off_t>(kRecordSize));
    if (got < 0) FailErrno(std::string("cannot read ") + kRecordFileName);
    const int32_t whole = static_cast<int32_t>(static_cast<std::size_t>(got) / kRecordSize);
    for (int32_t i = 0; i < whole; ++i) {
      order.number = first + i;
      std::memcpy(&order.record, block.data() + static_cast<std::size_t>(i) * kRecordSize, kRecordSize);
      if (!visit(order)) return;
    }
    if (whole < inBlock) return;  // cut short meanwhile
    first += inBlock;
  }
  const off_t rest = info.st_size - static_cast<off_t>(count) * static_cast<off_t>(kRecordSize);
  if (incomplete == IncompleteRecord::Skip || rest == 0) return;
  ssize_t got = ReadFully(fd, block.data(), static_cast<std::size_t>(rest),
                          static_cast<off_t>(count) * static_cast<off_t>(kRecordSize));
  if (got < 0) FailErrno(std::string("cannot read ") + kRecordFileName);
  if (got == 0) return;  // cut short meanwhile
  order.number = count + 1;
  order.bytes = static_cast<uint8_t>(got);
  std::memset(&order.record, ' ', kRecordSize);
  std::memcpy(&order.record, block.data(), static_cast<std::size_t>(got));
  visit(order);
}

void ReadRecord(int number, int32_t n) {
  OpenFile& file = OpenSlot(number);
  off_t offset = RecordOffset(file, n, "read");
  auto* out = reinterpret_cast<char*>(&G.Record);
  if (!Cached(file, offset)) FillCache(file, offset);
  std::size_t from = static_cast<std::size_t>(offset - file.cacheStart);
  if (from + kRecordSize <= file.cache.size()) {
    std::memcpy(out, file.cache.data() + from, kRecordSize);  // a whole record
    return;
  }
  std::size_t have = file.cache.size() > from ? file.cache.size() - from : 0;
  std::memcpy(out, file.cache.data() + from, have);
  std::memset(out + have, 0, kRecordSize - have);
}

void DropReadAhead(int number) { OpenSlot(number).cache = {}; }

void WriteRecord(int number, int32_t n) {
  OpenFile& file = OpenSlot(number);
  off_t offset = RecordOffset(file, n, "write");
  file.cache = {};
  const auto* in = reinterpret_cast<const char*>(&G.Record);
  if (file.gathersWrites) {
    GatherWrite(file, in, offset);
    return;
  }
  if (KeepsPlans(number, file)) plan_store::BeforeRecordBytes(file.fd, file.name, offset, {in, kRecordSize});
  WriteAt(file, in, kRecordSize, offset);
}

void SyncFile(int number) {
  OpenFile& file = OpenSlot(number);
  FlushWrites(file);
  if (fdatasync(file.fd) != 0) FailErrno("cannot flush " + file.name + " to disk");
}

void CloseFile(int number) {
  OpenFile& file = Slot(number);
  if (file.fd < 0) return;
  auto release = [&file] {
    if (file.ownsFd) close(file.fd);
    if (file.holdsDirLock && DirectoryLockMode() == DirLockMode::Shared) UnlockDirectory();
    file = OpenFile{};
  };
  try {
    FlushWrites(file);
  } catch (...) {
    release();
    throw;
  }
  release();
}

void CloseAllFiles() {
  for (int number = 1; number < static_cast<int>(files.size()); ++number) CloseFile(number);
}

void ResetCounters() {
  G.RecordCount = 1;
  G.CurrentRecord = 1;
  G.OutRecord = 0;
}

void AppendRecord(int number) {
  RecordWriteLock lock(number);
  if (CountRecords(number) == kMaxRecords)
    Fail(FailureKind::Io, "cannot add an order: " + OpenSlot(number).name +
                              " already holds the most orders it can, " + std::to_string(kMaxRecords));
  AppendRecords(number, &G.Record, 1);
}

void AppendRecords(int number, const WakeupRecord* records, int32_t count) {
  OpenFile& file = OpenSlot(number);
  const int32_t stored = CountRecords(number);
  if (count > kMaxRecords - stored)
    Fail(FailureKind::Io, "cannot add " + std::to_string(count) + " orders: " + file.name + " holds " +
                              std::to_string(stored) + ", at most " + std::to_string(kMaxRecords));
  const off_t start = static_cast<off_t>(stored) * static_cast<off_t>(kRecordSize);
  const std::string_view bytes(reinterpret_cast<const char*>(records),
                               static_cast<std::size_t>(count) * kRecordSize);
  file.cache = {};
  if (KeepsPlans(number, file)) plan_store::BeforeRecordBytes(file.fd, file.name, start, bytes);
  AppendRecordBytes(file.fd, file.name, start, bytes, file.refusal);
}

RecordWriteLock::RecordWriteLock(int number)
    : lock_(std::make_unique<RecordFileLock>(OpenSlot(number).fd, LockKind::Exclusive, OpenSlot(number).name)) {
  // Another process may have written while we waited: read afresh.
  DropReadAhead(number);
}

RecordWriteLock::~RecordWriteLock() = default;

void ResetOpenFiles() {
  for (OpenFile& file : files) {
    if (file.fd >= 0 && file.ownsFd) close(file.fd);
    file = OpenFile{};
  }
}

}  // namespace wkup
