#include "base/service_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/account_name.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/replace_file.h"

namespace wkup {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const fs::path& path, const std::string& why) {
  Fail(FailureKind::Io, "refused " + EscapeText(path.string()) + ": " + EscapeText(why));
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::optional<std::string> WritableReason(const fs::path& path, const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) return path.string() + " is writable by everyone";
  if ((info.st_mode & S_IWGRP) != 0) return path.string() + " is writable by group " + GroupText(info.st_gid);
  return std::nullopt;
}

// owner: the user it must belong to; whose: how that user is named.
std::optional<std::string> EntryReason(const fs::path& path, const struct stat& info, bool directory, uid_t owner,
                                       const std::string& whose) {
  if (S_ISLNK(info.st_mode)) return path.string() + " is a symbolic link";
  if (directory && !S_ISDIR(info.st_mode)) return path.string() + " is not a directory";
  if (!directory && !S_ISREG(info.st_mode)) return path.string() + " is not a regular file";
  if (info.st_uid != owner)
    return path.string() + " belongs to " + UserText(info.st_uid) + ", not to " + UserText(owner) + ", " + whose;
  return WritableReason(path, info);
}

fs::path Absolute(const fs::path& path) {
  std::error_code ignored;
  return fs::absolute(path, ignored).lexically_normal();
}

// The service folder of a file and the directories from it down to the
// file's own: the nearest directory named service/ on the way, or the
// file's directory.
std::vector<fs::path> FoldersOf(const fs::path& file) {
  std::vector<fs::path> folders;
  for (fs::path at = Absolute(file).parent_path(); !at.empty(); at = at.parent_path()) {
    folders.insert(folders.begin(), at);
    if (at.filename() == kServiceDirName) return folders;
    if (at == at.root_path()) break;
  }
  return {Absolute(file).parent_path()};
}

// Why the folders cannot be the service's; owner is set to their owner. A
// folder that is not there is no reason.
std::optional<std::string> FoldersReason(const std::vector<fs::path>& folders, uid_t& owner, bool& missing) {
  missing = false;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    struct stat info {};
    if (lstat(folders[i].c_str(), &info) != 0) {
      missing = true;
      return std::nullopt;
    }
    if (i == 0) owner = info.st_uid;
    if (auto reason = EntryReason(folders[i], info, true, owner, "the owner of " + folders[0].string()))
      return reason;
  }
  return std::nullopt;
}

// The writer's check of the folders of path: this user's, writable by
// nobody else.
void CheckWriterFolders(const fs::path& path) {
  for (const fs::path& folder : FoldersOf(path)) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) FailErrno("cannot use " + folder.string());
    if (auto reason = EntryReason(folder, info, true, geteuid(), "the user writing it")) Refuse(folder, *reason);
  }
}

void CheckOpenAgainst(int fd, const fs::path& path, uid_t owner, const std::string& whose) {
  struct stat info {};
  if (fstat(fd, &info) != 0) FailErrno("cannot read the attributes of " + path.string());
  if (auto reason = EntryReason(path, info, false, owner, whose)) Refuse(path, *reason);
}

}  // namespace

fs::path ServiceDir(const fs::path& dataDir) { return dataDir / kServiceDirName; }

fs::path MakeServiceDir(const fs::path& dataDir, const fs::path& sub) {
  fs::path dir = ServiceDir(dataDir);
  std::vector<fs::path> chain = {dir};
  for (const fs::path& part : sub.relative_path()) chain.push_back(chain.back() / part);
  for (const fs::path& folder : chain) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
      if (errno != ENOENT) FailErrno("cannot use " + folder.string());
      MakeDirectory(folder, kServiceDirMode);
      if (lstat(folder.c_str(), &info) != 0) FailErrno("cannot use " + folder.string());
    }
    if (auto reason = EntryReason(folder, info, true, geteuid(), "the user writing it")) Refuse(folder, *reason);
  }
  return chain.back();
}

void WriteServiceFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  CheckWriterFolders(path);
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && EntryReason(path, info, false, geteuid(), "")) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno("cannot remove " + path.string());
  }
  ReplaceFileContents(path.string(), bytes, mode);
}

int OpenServiceLock(const fs::path& path) {
  CheckWriterFolders(path);
  int fd = OpenSmallFile(path, {O_RDWR | O_CREAT, kServiceLockMode});
  try {
    CheckOpenAgainst(fd, path, geteuid(), "the user taking it");
    struct stat info {};
    if (fstat(fd, &info) != 0) FailErrno("cannot read the attributes of " + path.string());
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      Refuse(path, path.string() + " may be opened by others than its owner (mode " + ModeText(info.st_mode) +
                       "; a lock of the service is 0600)");
  } catch (const Failure&) {
    close(fd);
    throw;
  }
  return fd;
}

std::optional<std::string> ServiceFileProblem(const fs::path& path) {
  uid_t owner = 0;
  bool missing = false;
  const std::vector<fs::path> folders = FoldersOf(path);
  if (auto reason = FoldersReason(folders, owner, missing)) return reason;
  if (missing) return std::nullopt;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return EntryReason(Absolute(path), info, false, owner, "the owner of " + folders[0].string());
}

void CheckServiceFile(const fs::path& path) {
  if (auto reason = ServiceFileProblem(path)) Refuse(path, *reason);
}

void CheckServiceFileOpen(int fd, const fs::path& path) {
  uid_t owner = 0;
  bool missing = false;
  const std::vector<fs::path> folders = FoldersOf(path);
  if (auto reason = FoldersReason(folders, owner, missing)) Refuse(path, *reason);
  if (missing) Fail(FailureKind::Io, "refused " + EscapeText(path.string()) + ": its directory is gone");
  CheckOpenAgainst(fd, Absolute(path), owner, "the owner of " + folders[0].string());
}

std::optional<std::string> ReadServiceFile(const fs::path& path, std::size_t bound) {
  int fd = TryOpenSmallFile(path, {O_RDONLY, 0});
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) Refuse(path, Absolute(path).string() + " is a symbolic link");
    FailSmallFileOpen(path, {O_RDONLY, 0});
  }
  try {
    CheckServiceFileOpen(fd, path);
  } catch (const Failure&) {
    close(fd);
    throw;
  }
  return ReadOpenSmallFile(fd, path, bound);
}

std::optional<uid_t> ServiceUser(const fs::path& dataDir) {
  struct stat info {};
  if (lstat(ServiceDir(dataDir).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return info.st_uid;
}

}  // namespace wkup
