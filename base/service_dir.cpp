#include "base/service_dir.h"

#include <sys/stat.h>

#include <string>

#include "base/escape.h"
#include "base/failure.h"

namespace wkup {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const fs::path& path, const std::string& why) {
  Fail(FailureKind::Io, "refused " + EscapeText(path.string()) + ": " + why);
}

}  // namespace

fs::path ServiceDir(const fs::path& dataDir) { return dataDir / "service"; }

void CheckServiceFile(const fs::path& path) {
  struct stat file {
  }, dir{};
  if (lstat(path.c_str(), &file) != 0) FailErrno("cannot read the attributes of " + path.string());
  if (S_ISLNK(file.st_mode)) Refuse(path, "it is a symbolic link");
  if (!S_ISREG(file.st_mode)) Refuse(path, "it is not a regular file");
  fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (stat(parent.c_str(), &dir) != 0) FailErrno("cannot read the attributes of " + parent.string());
  if (file.st_uid != dir.st_uid)
    Refuse(path, "it belongs to user " + std::to_string(file.st_uid) + ", not to the directory's owner " +
                     std::to_string(dir.st_uid));
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(path, "others may write it");
}

}  // namespace wkup
