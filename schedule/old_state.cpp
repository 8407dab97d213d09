#include "schedule/old_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/account_name.h"
#include "base/failure.h"
#include "base/file_lock.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "records/tick_run.h"
#include "schedule/tick.h"

namespace wkup::schedule {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStateBound = 4096;

// Why an old file cannot be taken as this user's, or nothing.
std::optional<std::string> NotMine(const std::string& name, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return name + " is a symbolic link";
  if (!S_ISREG(info.st_mode)) return name + " is not a regular file";
  if (info.st_uid != geteuid())
    return name + " belongs to " + UserText(info.st_uid) + ", not to " + UserText(geteuid()) +
           ", who runs the schedule";
  if ((info.st_mode & S_IWOTH) != 0) return name + " is writable by everyone";
  if ((info.st_mode & S_IWGRP) != 0) return name + " is writable by group " + GroupText(info.st_gid);
  return std::nullopt;
}

// The old lock, while an older tick may still hold it: -1 when it is not
// this user's or not there. Waits up to patience for it.
int AwaitOldTick(const fs::path& lock, std::chrono::milliseconds patience, Adoption& adoption) {
  struct stat info {};
  if (lstat(lock.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return -1;
  int fd = TryOpenSmallFile(lock, {O_RDONLY, 0});
  if (fd < 0) return -1;
  LockWait wait;
  wait.stop = [] { return StopSignal() != 0; };
  wait.patience = patience;
  if (!LockFile(fd, LockKind::Exclusive, lock.string(), wait))
    adoption.warnings.push_back(lock.string() + " is still held after " + std::to_string(patience.count() / 1000) +
                                " s (by a wkup-tick of the release before, or by whoever opened it): going on "
                                "without it");
  return fd;
}

// The minute of the old tick.state, read through a descriptor that is
// checked again.
Minute ReadOldState(const fs::path& file) {
  int fd = OpenSmallFile(file, {O_RDONLY, 0});
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    FailErrno("cannot read the attributes of " + file.string());
  }
  if (std::optional<std::string> why = NotMine(file.string(), info)) {
    close(fd);
    Fail(FailureKind::Io, "ignored " + file.string() + ": " + *why);
  }
  return ParseState(ReadOpenSmallFile(fd, file, kStateBound), file);
}

// This user's old files go; anyone else's stay for root to look at.
void RemoveMine(const fs::path& dataDir) {
  for (const char* name : {kStateFileName, kTickRunFileName, kLockFileName}) {
    const fs::path old = dataDir / name;
    struct stat info {};
    if (lstat(old.c_str(), &info) == 0 && info.st_uid == geteuid()) unlink(old.c_str());
  }
}

}  // namespace

Adoption AdoptOldState(const fs::path& dataDir, std::chrono::milliseconds patience) {
  Adoption adoption;
  const fs::path old = dataDir / kStateFileName;
  struct stat info {};
  if (lstat(TickStatePath(dataDir).c_str(), &info) == 0 || errno != ENOENT) return adoption;
  if (lstat(old.c_str(), &info) != 0) {
    RemoveMine(dataDir);
    return adoption;
  }
  if (std::optional<std::string> why = NotMine(old.string(), info)) {
    adoption.warnings.push_back("ignored " + old.string() + ": " + *why + "; calling from this minute on");
    RemoveMine(dataDir);
    return adoption;
  }
  int lock = AwaitOldTick(dataDir / kLockFileName, patience, adoption);
  try {
    Minute minute = ReadOldState(old);
    WriteState(TickStatePath(dataDir), minute);
    adoption.notes.push_back("took the last minute called, " + MinuteText(minute) +
                             ", from tick.state in the data directory; the schedule keeps its files in " +
                             ServiceDir(dataDir).string() + "/ now");
  } catch (const Failure& failure) {
    adoption.warnings.push_back(std::string(failure.what()) + "; calling from this minute on");
  }
  RemoveMine(dataDir);
  if (lock >= 0) close(lock);
  return adoption;
}

}  // namespace wkup::schedule
