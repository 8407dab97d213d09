#include "base/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The commit file: the new contents, then a trailer of magic, length, the
// and a hash of all that goes before it.
constexpr char kCommitMagic[8] = {'w', 'k', 'u', 'p', 'r', 'e', 'd', 'o'};
constexpr std::size_t kTrailerSize = 24;

uint64_t Fnv1a(std::string_view bytes, uint64_t hash = 1469598103934665603ULL) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

void PutNumber(std::string& out, uint64_t n) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

uint64_t GetNumber(std::string_view in) {
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return n;
}

std::string Trailer(std::string_view contents) {
  std::string trailer(kCommitMagic, sizeof kCommitMagic);
  PutNumber(trailer, contents.size());
  PutNumber(trailer, Fnv1a(trailer, Fnv1a(contents)));
  return trailer;
}

// The contents a whole commit file holds; false for a torn one (cut
// before it was flushed).
bool CommittedContents(std::string_view commit, std::string& contents) {
  if (commit.size() < kTrailerSize) return false;
  std::string_view body = commit.substr(0, commit.size() - kTrailerSize);
  std::string_view trailer = commit.substr(body.size());
  if (trailer.substr(0, 8) != std::string_view(kCommitMagic, 8) || GetNumber(trailer.substr(8)) != body.size() ||
      GetNumber(trailer.substr(16)) != Fnv1a(trailer.substr(0, 16), Fnv1a(body)))
    return false;
  contents.assign(body);
  return true;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// In blocks of 64 KiB, as a copy through a buffer writes.
bool WriteAll(int fd, std::string_view bytes) {
  for (off_t at = 0; !bytes.empty();) {
    ssize_t put = pwrite(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 65536), at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
    at += put;
  }
  return true;
}

// Why the commit file described by info cannot be one this module made for
// the NAME described by target: "" when it can. A commit file is a plain
// file with one name, writable by nobody outside its owner and group, of
// NAME's group or made by root or this user.
std::string UntrustedCommitReason(const struct stat& info, const struct stat& target) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "it is not a plain file";
  if (info.st_nlink != 1) return "it has more than one name";
  if ((info.st_mode & S_IWOTH) != 0) return "it is writable by every user";
  if (info.st_uid != 0 && info.st_uid != geteuid() && info.st_gid != target.st_gid)
    return "it belongs to uid " + std::to_string(info.st_uid) + " and group " + std::to_string(info.st_gid) +
           ", not to the group of the file it would replace";
  return "";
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
  return WriteAll(fd, contents) && ftruncate(fd, static_cast<off_t>(contents.size())) == 0 && fsync(fd) == 0;
}

// Marks the commit file done (length 0, flushed), then removes it where
// this user may (in a sticky directory only its owner may).
void MarkDone(int dirFd, const std::string& commitName, int commitFd) {
  if (ftruncate(commitFd, 0) == 0 && fsync(commitFd) == 0 && unlinkat(dirFd, commitName.c_str(), 0) == 0)
    fsync(dirFd);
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
  if (!UntrustedCommitReason(info, target).empty()) return false;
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
  if (!ReadAll(commit, bytes)) FailErrno("cannot read " + commitName);
  if (target.st_ino == 0 || !CommittedContents(bytes, contents)) {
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
  return info.st_size > 0 && UntrustedCommitReason(info, target).empty();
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
// who may write it gets the new contents copied into it, by the redo
// protocol (replace_file.h): the contents are first made durable in the
// commit file, which a kill or a power cut during the copy leaves for the
// next process to finish from. NAME keeps its owner, group and mode.
void FileReplacement::CopyIntoPlace(const std::string& from) {
  int source = openat(dirFd_, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat written {};
  if (source < 0 || fstat(source, &written) != 0 || written.st_dev != dev_ || written.st_ino != ino_) {
    if (source >= 0) close(source);
    Fail(FailureKind::Io, ChangedReason());
  }
  std::string contents;
  bool read = ReadAll(source, contents);
  int err = errno;
  close(source);
  if (!read) {
    errno = err;
    FailErrno("cannot read " + tempName_);
  }
  struct stat old {};
  if (!StatTarget(dirFd_, name_, old))
    Fail(FailureKind::Io, "cannot replace " + name_ + ": it is not a plain file");
  int target = OpenTargetInPlace(dirFd_, name_, old);
  if (target < 0) FailErrno("cannot write " + name_ + " in place of a rename");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closeTarget{target};
  int commit = OpenCommitFile(old);
  Closer closeCommit{commit};
  const std::string commitName = CommitFileName(name_);
  if (ftruncate(commit, 0) != 0 || !WriteAll(commit, contents + Trailer(contents)) || fsync(commit) != 0 ||
      fsync(dirFd_) != 0) {
    // NAME is untouched: the replacement that failed must not be finished
    // by the next process either.
    int writeErr = errno;
    if (ftruncate(commit, 0) == 0) fsync(commit);
    errno = writeErr;
    FailErrno("cannot write " + commitName);
  }
  if (!CopyInto(target, contents)) FailErrno("cannot write " + name_ + " in place of a rename");
  MarkDone(dirFd_, commitName, commit);
  unlinkat(dirFd_, from.c_str(), 0);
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
  std::string why = UntrustedCommitReason(info, target);
  if (why.empty() && info.st_size != 0) why = "holds an unfinished replacement";
  if (!why.empty()) Fail(FailureKind::Io, refusal + ": " + why);
  fd = openat(dirFd_, commitName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) FailErrno(refusal);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_ino != info.st_ino || !UntrustedCommitReason(opened, target).empty()) {
    close(fd);
    Fail(FailureKind::Io, refusal + " was changed by another process");
  }
  return fd;
}

void FileReplacement::Commit() {
  if (fd_ < 0) Fail(FailureKind::InvalidArgument, "nothing to commit for " + name_);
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
