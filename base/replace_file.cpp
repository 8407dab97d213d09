#include "base/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <string_view>

#include "base/commit_file.h"
#include "base/failure.h"
#include "base/small_file.h"

namespace wkup {

using commit_file::MarkDone;
using commit_file::UntrustedReason;

namespace {

// The descriptor's file gets the mode, group and (where allowed) owner of
// the file described by old.
void TakeAttributes(int fd, const struct stat& old, const std::string& what) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) FailErrno("cannot give " + what + " the owner of the file it replaces");
    struct stat now {};
    if (fstat(fd, &now) != 0) FailErrno("cannot read the attributes of " + what);
    if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
      FailErrno("cannot give " + what + " the group of the file it replaces");
  }
  // After the owner: changing it may clear the set-ID bits.
  if (fchmod(fd, old.st_mode & 07777) != 0)
    FailErrno("cannot give " + what + " the permissions of the file it replaces");
}

// The NAME of the directory dirFd as a plain file, not followed: false when
// it is missing or not one.
bool StatTarget(int dirFd, const std::string& name, struct stat& target) {
  return fstatat(dirFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode);
}

// Opens NAME for the copy in place: a plain file, not followed, the one
// described by target.
int OpenTargetInPlace(int dirFd, const std::string& name, const struct stat& target) {
  int fd = openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat now {};
  if (fd >= 0 && (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != target.st_ino)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// Writes contents into the open NAME and flushes it.
bool CopyInto(int fd, std::string_view contents) {
  return commit_file::WriteAll(fd, contents) && ftruncate(fd, static_cast<off_t>(contents.size())) == 0 &&
         fsync(fd) == 0;
}

// Finishes an unfinished copy in place of NAME in dirFd; true when it
// copied.
bool FinishIn(int dirFd, const std::string& name) {
  const std::string commitName = CommitFileName(name);
  struct stat info {
  }, target{};
  if (fstatat(dirFd, commitName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    FailErrno("cannot read the attributes of " + commitName);
  }
  if (info.st_size == 0 && S_ISREG(info.st_mode)) return false;
  if (!StatTarget(dirFd, name, target)) target = {};
  // A leftover that this module cannot have made was never a commit: NAME
  // was not touched because of it.
  if (!UntrustedReason(info, target).empty()) return false;
  int commit = openat(dirFd, commitName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool writable = commit >= 0;
  if (commit < 0 && errno == EACCES)
    commit = openat(dirFd, commitName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (commit < 0) FailErrno("cannot open " + commitName + " to finish the replacement of " + name);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{commit};
  struct stat opened {};
  std::string bytes, contents;
  if (fstat(commit, &opened) != 0 || opened.st_ino != info.st_ino || !S_ISREG(opened.st_mode)) return false;
  if (!commit_file::ReadAll(commit, bytes)) FailErrno("cannot read " + commitName);
  if (target.st_ino == 0 || !commit_file::Contents(bytes, contents)) {
    // Torn before it was flushed, or for a NAME that is gone: NAME is as
    // it was.
    if (writable) MarkDone(dirFd, commitName, commit);
    return false;
  }
  int fd = OpenTargetInPlace(dirFd, name, target);
  bool ok = fd >= 0 && CopyInto(fd, contents);
  int err = errno;
  if (fd >= 0) close(fd);
  if (!ok) {
    errno = err;
    FailErrno("cannot finish the replacement of " + name + " from " + commitName);
  }
  if (writable) MarkDone(dirFd, commitName, commit);
  return true;
}

bool UnfinishedIn(int dirFd, const std::string& name) {
  struct stat info {
  }, target{};
  if (fstatat(dirFd, CommitFileName(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!StatTarget(dirFd, name, target)) target = {};
  return info.st_size > 0 && UntrustedReason(info, target).empty();
}

int OpenDirectoryOf(const std::string& path, std::string& name) {
  std::size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FailErrno("cannot open the directory of " + path);
  return fd;
}

}  // namespace

std::string CommitFileName(const std::string& name) { return name + ".redo"; }

bool ReplacementUnfinished(const std::string& path) {
  std::string name;
  int dirFd = OpenDirectoryOf(path, name);
  bool unfinished = UnfinishedIn(dirFd, name);
  close(dirFd);
  return unfinished;
}

bool FinishReplacement(const std::string& path) {
  std::string name;
  int dirFd = OpenDirectoryOf(path, name);
  try {
    bool finished = FinishIn(dirFd, name);
    close(dirFd);
    return finished;
  } catch (...) {
    close(dirFd);
    throw;
  }
}

FileReplacement::FileReplacement(const std::string& path, const std::string& tempName, mode_t newMode)
    : tempName_(tempName), newMode_(newMode) {
  Open(path);
}

FileReplacement::FileReplacement(const std::string& path, const std::string& tempName, mode_t newMode,
                                 std::string spareName)
    : spareName_(std::move(spareName)), newMode_(newMode) {
  tempName_ = tempName;
  Open(path);
}

void FileReplacement::Open(const std::string& path) {
  const std::string tempName = tempName_;
  std::size_t slash = path.find_last_of('/');
  dirName_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty()) Fail(FailureKind::InvalidArgument, "no file name in " + path);
  tempName_ = tempName.empty() ? "." + name_ + ".new" + std::to_string(getpid()) : tempName;
  dirFd_ = open(dirName_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) FailErrno("cannot open the directory of " + path);
  try {
    struct stat target {};
    if (RenameRefused(target)) {
      // An unfinished copy in place comes first: its commit file is then
      // free to be written.
      FinishIn(dirFd_, name_);
      fd_ = OpenCommitFile(target);
      inPlace_ = true;
    } else if (spareName_.empty() || !ReuseSpare()) {
      CreateTemp();
    }
  } catch (...) {
    close(dirFd_);
    dirFd_ = -1;
    throw;
  }
}

// The spare (a file replaced before) as TEMP, where it is a plain file of
// this user with one name, and still the one renamed; false otherwise.
bool FileReplacement::ReuseSpare() {
  int fd = openat(dirFd_, spareName_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat spare {}, moved{};
  bool reused = fstat(fd, &spare) == 0 && S_ISREG(spare.st_mode) && spare.st_uid == geteuid() &&
                spare.st_nlink == 1 && renameat(dirFd_, spareName_.c_str(), dirFd_, tempName_.c_str()) == 0 &&
                fstatat(dirFd_, tempName_.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                moved.st_dev == spare.st_dev && moved.st_ino == spare.st_ino && ftruncate(fd, 0) == 0;
  if (!reused) {
    close(fd);
    return false;  // CreateTemp removes whatever is at TEMP now
  }
  fd_ = fd;
  dev_ = spare.st_dev;
  ino_ = spare.st_ino;
  return true;
}

// Whether a rename over NAME would be refused, so that the copy in place
// is the way: NAME (described into target) another user's plain file in a
// sticky directory that is not this user's either, and this user not root.
bool FileReplacement::RenameRefused(struct stat& target) const {
  struct stat dir {};
  const uid_t me = geteuid();
  return me != 0 && fstat(dirFd_, &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me &&
         StatTarget(dirFd_, name_, target) && target.st_uid != me;
}

// Step 1: TEMP made anew.
void FileReplacement::CreateTemp() {
  // Another user's leftover in a sticky directory stays: a name of this
  // process's own is written instead.
  int removed = unlinkat(dirFd_, tempName_.c_str(), 0);
  if (removed != 0 && errno == EPERM && InStickyDirectory()) {
    tempName_ = "." + name_ + ".new" + std::to_string(getpid());
    removed = unlinkat(dirFd_, tempName_.c_str(), 0);
  }
  if (removed != 0 && errno != ENOENT) FailErrno("cannot remove the leftover " + tempName_);
  fd_ = openat(dirFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat written {};
  if (fd_ < 0 || fstat(fd_, &written) != 0) {
    int err = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    errno = err;
    FailErrno("cannot create " + tempName_);
  }
  dev_ = written.st_dev;
  ino_ = written.st_ino;
}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t done = write(fd_, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      FailErrno("cannot write " + tempName_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

void FileReplacement::RemoveTemp() {
  struct stat now {};
  if (fstatat(dirFd_, tempName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == dev_ &&
      now.st_ino == ino_)
    unlinkat(dirFd_, tempName_.c_str(), 0);
}

void FileReplacement::Abandon() {
  if (dirFd_ < 0) return;
  // A commit file written only in part holds no commit: marked done.
  if (inPlace_ && fd_ >= 0 && !sealed_) MarkDone(dirFd_, CommitFileName(name_), fd_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!inPlace_) RemoveTemp();
  close(dirFd_);
  dirFd_ = -1;
}

bool FileReplacement::IsWritten(const std::string& name) const {
  struct stat now {};
  return fstatat(dirFd_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == dev_ && now.st_ino == ino_;
}

std::string FileReplacement::ChangedReason() const {
  return "cannot replace " + name_ + ": " + tempName_ + " was changed by another process";
}

// Removes the second names (see LinkOwnName: ".NAME.commitPID") that
// processes which no longer run left behind, killed while they committed,
// whatever their NAME: once a process for each directory, so that a process
// that replaces many files of a large directory (the dialer's jobs) does
// not read it whole for each.
void FileReplacement::RemoveLeftovers() const {
  // A directory by its device, inode and birth time (an inode number that
  // a removed directory freed may come again).
  static std::set<std::tuple<dev_t, ino_t, int64_t, uint32_t>> swept;
  struct statx directory {};
  if (statx(dirFd_, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &directory) != 0) return;
  const dev_t device = makedev(directory.stx_dev_major, directory.stx_dev_minor);
  const bool born = (directory.stx_mask & STATX_BTIME) != 0;
  const auto key = std::make_tuple(device, directory.stx_ino, born ? directory.stx_btime.tv_sec : 0,
                                   born ? directory.stx_btime.tv_nsec : 0);
  if (!swept.insert(key).second) return;
  int listFd = dup(dirFd_);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) close(listFd);
    return;
  }
  rewinddir(dir);
  constexpr std::string_view kMark = ".commit";
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    std::size_t mark = name.rfind(kMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark == 0) continue;
    std::string_view digits = name.substr(mark + kMark.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) unlinkat(dirFd_, entry->d_name, 0);
  }
  closedir(dir);
}

// A second name for the file written, this process's own, made from the
// descriptor while TEMP still names the file: another process that swaps
// TEMP from now on cannot swap what is renamed. "" where that cannot be
// done (no /proc): TEMP itself is renamed then.
std::string FileReplacement::LinkOwnName() const {
  const std::string prefix = "." + name_ + ".commit";
  RemoveLeftovers();
  std::string own = prefix + std::to_string(getpid());
  unlinkat(dirFd_, own.c_str(), 0);  // a leftover of an earlier process of this number
  std::string descriptor = "/proc/self/fd/" + std::to_string(fd_);
  if (linkat(AT_FDCWD, descriptor.c_str(), dirFd_, own.c_str(), AT_SYMLINK_FOLLOW) == 0) return own;
  struct stat written {};
  if (fstat(fd_, &written) == 0 && written.st_nlink == 0) Fail(FailureKind::Io, ChangedReason());
  return "";
}

// Renames from over NAME, and checks afterwards what was moved: an existing
// NAME is exchanged with from, so that a swapped-in file can be exchanged
// back; a new NAME that is not the file written is removed again. After an
// exchange from names the old file, which is removed.
void FileReplacement::MoveIntoPlace(const std::string& from) {
  const char* source = from.c_str();
  const char* name = name_.c_str();
  if (renameat2(dirFd_, source, dirFd_, name, RENAME_EXCHANGE) == 0) {
    if (!IsWritten(name_)) {
      renameat2(dirFd_, source, dirFd_, name, RENAME_EXCHANGE);
      Fail(FailureKind::Io, ChangedReason());
    }
    // The file replaced: kept as the spare, or removed.
    if (spareName_.empty() || renameat(dirFd_, source, dirFd_, spareName_.c_str()) != 0)
      unlinkat(dirFd_, source, 0);
    return;
  }
  if (errno == EPERM && InStickyDirectory()) {
    CopyFileIntoPlace(from);
    return;
  }
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
    FailErrno("cannot rename " + tempName_ + " to " + name_);
  if (renameat(dirFd_, source, dirFd_, name) != 0) FailErrno("cannot rename " + tempName_ + " to " + name_);
  if (!IsWritten(name_)) {
    unlinkat(dirFd_, name, 0);
    Fail(FailureKind::Io, ChangedReason());
  }
}

bool FileReplacement::InStickyDirectory() const {
  struct stat dir {};
  return fstat(dirFd_, &dir) == 0 && (dir.st_mode & S_ISVTX) != 0;
}

// In a sticky directory only NAME's owner may rename over it: another user
// who may write it gets the new contents copied into it, by the redo
// protocol (replace_file.h): the contents are first made durable in the
// commit file, which a kill or a power cut during the copy leaves for the
// next process to finish from. NAME keeps its owner, group and mode. Here
// the rename was refused after all: TEMP's contents are copied.
void FileReplacement::CopyFileIntoPlace(const std::string& from) {
  int source = openat(dirFd_, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat written {}, old{};
  if (source < 0 || fstat(source, &written) != 0 || written.st_dev != dev_ || written.st_ino != ino_) {
    if (source >= 0) close(source);
    Fail(FailureKind::Io, ChangedReason());
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closeSource{source};
  if (!StatTarget(dirFd_, name_, old))
    Fail(FailureKind::Io, "cannot replace " + name_ + ": it is not a plain file");
  int commit = OpenCommitFile(old);
  Closer closeCommit{commit};
  if (!commit_file::CopyRange(source, commit, written.st_size)) {
    int err = errno;
    MarkDone(dirFd_, CommitFileName(name_), commit);
    errno = err;
    FailErrno("cannot write " + CommitFileName(name_));
  }
  SealCommit(commit, written.st_size);
  CopyFromCommit(commit, written.st_size);
  unlinkat(dirFd_, from.c_str(), 0);
}

// The commit file's trailer written after its size bytes of contents, then
// flushed with the directory: from here on a kill or a power cut leaves it
// for the next process to finish.
void FileReplacement::SealCommit(int commit, off_t size) {
  std::string trailer;
  StartWriteback(commit, 0, size);  // while the contents are hashed
  if (!commit_file::TrailerOf(commit, size, trailer) || !commit_file::WriteAll(commit, trailer, size) ||
      ftruncate(commit, size + static_cast<off_t>(trailer.size())) != 0 || fsync(commit) != 0 ||
      fsync(dirFd_) != 0) {
    // NAME is untouched: the replacement that failed must not be finished
    // by the next process either.
    int err = errno;
    if (ftruncate(commit, 0) == 0) fsync(commit);
    errno = err;
    FailErrno("cannot write " + CommitFileName(name_));
  }
}

// The sealed commit file's contents copied into NAME and flushed, then the
// commit file marked done. A failure leaves it for the next roll forward.
void FileReplacement::CopyFromCommit(int commit, off_t size) {
  struct stat old {};
  if (!StatTarget(dirFd_, name_, old))
    Fail(FailureKind::Io, "cannot replace " + name_ + ": it is not a plain file");
  int target = OpenTargetInPlace(dirFd_, name_, old);
  if (target < 0) FailErrno("cannot write " + name_ + " in place of a rename");
  bool copied = commit_file::CopyRange(commit, target, size);
  if (copied) StartWriteback(target, 0, size);  // while the tail is cut off
  copied = copied && ftruncate(target, size) == 0 && fsync(target) == 0;
  int err = errno;
  close(target);
  if (!copied) {
    errno = err;
    FailErrno("cannot write " + name_ + " in place of a rename");
  }
  MarkDone(dirFd_, CommitFileName(name_), commit);
}

// The commit of contents written straight into the commit file (the rename
// known to be refused): sealed and copied in, no TEMP written or flushed.
// For a NAME that is gone meanwhile the rename makes it after all: false,
// with the contents moved to TEMP.
bool FileReplacement::CommitInPlace() {
  struct stat written {}, target{};
  if (fstat(fd_, &written) != 0) FailErrno("cannot write " + CommitFileName(name_));
  if (StatTarget(dirFd_, name_, target)) {
    SealCommit(fd_, written.st_size);
    sealed_ = true;
    CopyFromCommit(fd_, written.st_size);
    return true;
  }
  int commit = fd_;
  fd_ = -1;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closeCommit{commit};
  CreateTemp();
  inPlace_ = false;
  bool copied = commit_file::CopyRange(commit, fd_, written.st_size);
  int err = errno;
  MarkDone(dirFd_, CommitFileName(name_), commit);
  if (!copied) {
    errno = err;
    FailErrno("cannot write " + tempName_);
  }
  return false;
}

// The commit file for the copy into the NAME described by target: made
// anew (mode 0660, NAME's group, so that the group may finish and mark it),
// or an empty one that somebody left, reused. One that holds a commit was
// finished at the start of Commit; one that is still not empty, or cannot
// be one, is refused with its reason.
int FileReplacement::OpenCommitFile(const struct stat& target) const {
  const std::string commitName = CommitFileName(name_);
  const std::string refusal = "cannot replace " + name_ + " in place: its commit file " + commitName;
  int fd = openat(dirFd_, commitName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd >= 0) {
    struct stat made {};
    if (fstat(fd, &made) != 0 ||
        (made.st_gid != target.st_gid && fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) ||
        fchmod(fd, 0660) != 0) {
      int err = errno;
      close(fd);
      unlinkat(dirFd_, commitName.c_str(), 0);
      errno = err;
      FailErrno("cannot create " + commitName);
    }
    return fd;
  }
  if (errno != EEXIST) FailErrno("cannot create " + commitName);
  struct stat info {};
  if (fstatat(dirFd_, commitName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) FailErrno(refusal);
  std::string why = UntrustedReason(info, target);
  if (why.empty() && info.st_size != 0) why = "holds an unfinished replacement";
  if (!why.empty()) Fail(FailureKind::Io, refusal + ": " + why);
  fd = openat(dirFd_, commitName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) FailErrno(refusal);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_ino != info.st_ino || !UntrustedReason(opened, target).empty()) {
    close(fd);
    Fail(FailureKind::Io, refusal + " was changed by another process");
  }
  return fd;
}

void FileReplacement::Commit(RenameFlush flush) {
  if (fd_ < 0) Fail(FailureKind::InvalidArgument, "nothing to commit for " + name_);
  if (inPlace_) {
    try {
      if (CommitInPlace()) {
        Abandon();  // closes the descriptors: nothing else is left
        return;
      }
    } catch (const Failure&) {
      Abandon();
      throw;
    }
  }
  std::string own;
  try {
    // A copy in place that a kill or a power cut left unfinished comes
    // first: NAME is whole again before it is replaced.
    FinishIn(dirFd_, name_);
    if (fsync(fd_) != 0) FailErrno("cannot write " + tempName_);
    struct stat old {};
    if (fstatat(dirFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(old.st_mode)) Fail(FailureKind::Io, "cannot replace " + name_ + ": it is a symbolic link");
      if (!S_ISREG(old.st_mode)) Fail(FailureKind::Io, "cannot replace " + name_ + ": it is not a plain file");
      TakeAttributes(fd_, old, tempName_);
    } else if (errno == ENOENT) {
      if (fchmod(fd_, newMode_ & 07777) != 0) FailErrno("cannot set the permissions of " + tempName_);
    } else {
      FailErrno("cannot read the attributes of " + name_);
    }
    if (!IsWritten(tempName_)) Fail(FailureKind::Io, ChangedReason());
    own = LinkOwnName();
    if (close(fd_) != 0) {
      fd_ = -1;
      FailErrno("cannot write " + tempName_);
    }
    fd_ = -1;
    // TEMP goes first: it never names the same file as NAME.
    if (!own.empty()) RemoveTemp();
    MoveIntoPlace(own.empty() ? tempName_ : own);
  } catch (const Failure&) {
    if (!own.empty()) unlinkat(dirFd_, own.c_str(), 0);
    Abandon();
    throw;
  }
  int syncResult = flush == RenameFlush::Flush ? fsync(dirFd_) : 0;
  int err = errno;
  close(dirFd_);
  dirFd_ = -1;
  if (syncResult != 0) {
    errno = err;
    FailErrno("cannot flush the directory of " + name_);
  }
}

void ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t newMode) {
  FileReplacement replacement(path, "", newMode);
  replacement.Write(bytes);
  replacement.Commit();
}

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FailErrno("cannot open the directory " + dir);
  int result = fsync(fd);
  int err = errno;
  close(fd);
  if (result != 0) {
    errno = err;
    FailErrno("cannot flush the directory " + dir);
  }
}

}  // namespace wkup
