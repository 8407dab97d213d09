#include "base/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace wkup {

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

}  // namespace

FileReplacement::FileReplacement(const std::string& path, const std::string& tempName, mode_t newMode)
    : newMode_(newMode) {
  std::size_t slash = path.find_last_of('/');
  dirName_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty()) Fail(FailureKind::InvalidArgument, "no file name in " + path);
  tempName_ = tempName.empty() ? "." + name_ + ".new" + std::to_string(getpid()) : tempName;
  dirFd_ = open(dirName_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) FailErrno("cannot open the directory of " + path);
  // Another user's leftover in a sticky directory stays: a name of this
  // process's own is written instead.
  int removed = unlinkat(dirFd_, tempName_.c_str(), 0);
  if (removed != 0 && errno == EPERM && InStickyDirectory()) {
    tempName_ = "." + name_ + ".new" + std::to_string(getpid());
    removed = unlinkat(dirFd_, tempName_.c_str(), 0);
  }
  if (removed != 0 && errno != ENOENT) {
    int err = errno;
    close(dirFd_);
    errno = err;
    FailErrno("cannot remove the leftover " + tempName_);
  }
  fd_ = openat(dirFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat written {};
  if (fd_ < 0 || fstat(fd_, &written) != 0) {
    int err = errno;
    if (fd_ >= 0) close(fd_);
    close(dirFd_);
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
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  RemoveTemp();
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

// Removes the second names (see LinkOwnName) that processes which no
// longer run left behind, killed while they committed.
void FileReplacement::RemoveLeftovers(const std::string& prefix) const {
  int listFd = dup(dirFd_);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) close(listFd);
    return;
  }
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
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
  RemoveLeftovers(prefix);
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
    unlinkat(dirFd_, source, 0);
    return;
  }
  if (errno == EPERM && InStickyDirectory()) {
    CopyIntoPlace(from);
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
// who may write it gets the new contents copied into it, from the file
// written and flushed, which is removed only once NAME is on the disk.
// NAME keeps its owner, group and mode.
void FileReplacement::CopyIntoPlace(const std::string& from) {
  int source = openat(dirFd_, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat written {};
  if (source < 0 || fstat(source, &written) != 0 || written.st_dev != dev_ || written.st_ino != ino_) {
    if (source >= 0) close(source);
    Fail(FailureKind::Io, ChangedReason());
  }
  int target = openat(dirFd_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat old {};
  bool ok = target >= 0 && fstat(target, &old) == 0;
  if (ok && !S_ISREG(old.st_mode)) {
    close(source);
    close(target);
    Fail(FailureKind::Io, "cannot replace " + name_ + ": it is not a plain file");
  }
  char buffer[65536];
  off_t at = 0;
  while (ok) {
    ssize_t got = pread(source, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = pwrite(target, buffer + done, static_cast<std::size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      if (ok) done += put;
    }
    at += got;
  }
  ok = ok && ftruncate(target, at) == 0 && fsync(target) == 0;
  int err = errno;
  close(source);
  if (target >= 0) close(target);
  if (!ok) {
    errno = err;
    FailErrno("cannot write " + name_ + " in place of a rename");
  }
  unlinkat(dirFd_, from.c_str(), 0);
}

void FileReplacement::Commit() {
  if (fd_ < 0) Fail(FailureKind::InvalidArgument, "nothing to commit for " + name_);
  std::string own;
  try {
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
  int syncResult = fsync(dirFd_);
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
