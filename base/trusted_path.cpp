#include "base/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/account_name.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/small_file.h"

namespace wkup {

namespace fs = std::filesystem;

namespace {

bool OwnerTrusted(uid_t uid) { return uid == 0 || uid == geteuid(); }

std::optional<std::string> OwnerReason(const fs::path& path, const struct stat& info) {
  if (OwnerTrusted(info.st_uid)) return std::nullopt;
  std::string me = geteuid() == 0 ? "" : " or " + UserText(geteuid());
  return path.string() + " belongs to " + UserText(info.st_uid) + ", not to root" + me;
}

std::optional<std::string> WritableReason(const fs::path& path, const struct stat& info, bool isDirectory) {
  if (isDirectory && (info.st_mode & S_ISVTX) != 0) return std::nullopt;
  const char* tail = isDirectory ? " and is not sticky" : "";
  if ((info.st_mode & S_IWOTH) != 0) return path.string() + " is writable by everyone" + tail;
  if ((info.st_mode & S_IWGRP) != 0)
    return path.string() + " is writable by group " + GroupText(info.st_gid) + tail;
  return std::nullopt;
}

// "/", "/a", "/a/b" for "/a/b".
std::vector<fs::path> Steps(const fs::path& absolute) {
  std::vector<fs::path> steps;
  fs::path at;
  for (const fs::path& part : absolute) {
    at /= part;
    steps.push_back(at);
  }
  return steps;
}

fs::path Absolute(const fs::path& path) {
  std::error_code ignored;
  return fs::absolute(path, ignored).lexically_normal();
}

// Every directory of steps but the last; the last too when last is true.
std::optional<std::string> ChainReason(const std::vector<fs::path>& steps, bool checkLast) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    if (last && !checkLast) break;
    struct stat info {};
    // Missing, too long, not searchable: opening or starting it fails and
    // says why.
    if (lstat(steps[i].c_str(), &info) != 0) return std::nullopt;
    if (auto reason = OwnerReason(steps[i], info)) return reason;
    if (S_ISLNK(info.st_mode)) continue;  // a link is replaced only through its directory
    if (auto reason = WritableReason(steps[i], info, S_ISDIR(info.st_mode))) return reason;
  }
  return std::nullopt;
}

// The path as given, then the path its links lead to.
std::optional<std::string> PathReason(const fs::path& path, bool checkLast) {
  const fs::path absolute = Absolute(path);
  if (auto reason = ChainReason(Steps(absolute), checkLast)) return reason;
  char resolved[PATH_MAX];
  const fs::path probe = checkLast ? absolute : absolute.parent_path();
  if (realpath(probe.c_str(), resolved) == nullptr) return std::nullopt;  // missing: nothing to follow
  if (fs::path(resolved) == probe) return std::nullopt;
  return ChainReason(Steps(resolved), true);
}

// The names come from config.dat, outside text: escaped before a terminal
// or a log sees them.
[[noreturn]] void Refuse(const fs::path& path, const std::string& why) {
  Fail(FailureKind::Io, "refused " + EscapeText(path.string()) + ": " + EscapeText(why));
}

void CheckOpen(int fd, const fs::path& path, mode_t forbidden, const char* what) {
  struct stat info {};
  if (fstat(fd, &info) != 0) FailErrno("cannot read the attributes of " + path.string());
  if (auto reason = OwnerReason(path, info)) Refuse(path, *reason);
  if (auto reason = WritableReason(path, info, false)) Refuse(path, *reason);
  if ((info.st_mode & forbidden) != 0) Refuse(path, path.string() + " is " + what);
  if (auto reason = PathReason(path, false)) Refuse(path, *reason);
}

}  // namespace

std::optional<std::string> UntrustedReason(const fs::path& path) { return PathReason(path, true); }

void CheckTrusted(const fs::path& path) {
  if (auto reason = UntrustedReason(path)) Refuse(path, *reason);
}

void CheckTrustedOpenFile(int fd, const fs::path& path) { CheckOpen(fd, path, 0, ""); }

void CheckSecretFile(int fd, const fs::path& path) {
  CheckOpen(fd, path, S_IRWXG | S_IRWXO, "readable by others than its owner (chmod 600 it)");
}

std::optional<std::string> ReadCheckedFile(const std::filesystem::path& path,
                                           void (*check)(int fd, const std::filesystem::path& path)) {
  int fd = TryOpenSmallFile(path, {O_RDONLY, 0});
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) fd = OpenSmallFile(path, {O_RDONLY, 0});  // fails with the reason
  try {
    check(fd, path);
  } catch (...) {
    close(fd);
    throw;
  }
  return ReadOpenSmallFile(fd, path);
}

}  // namespace wkup
