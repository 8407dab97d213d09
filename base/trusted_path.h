// Files that decide what a program runs as its user (config.dat, the voice
// directory, the voice program, its settings and its password) are used
// only when nobody but root and this user could have written or replaced
// them:
//
//  - the file and every directory on the way to it, by the path as given
//    and by the path its symbolic links lead to, belong to root or to this
//    process's user;
//  - the file is not writable by its group or by others;
//  - no directory on the way is writable by its group or by others, unless
//    it is sticky (then only an entry's owner, root or this user as the
//    checks above make sure, may rename or remove it).
//
// A refusal fails with kind Io and the reason "refused PATH: WHY", WHY
// naming the file or directory and what is wrong with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wkup {

// Why path cannot be trusted, or nothing. A missing last component is
// no reason (opening it tells); its directories are checked.
std::optional<std::string> UntrustedReason(const std::filesystem::path& path);
// Fails as above when path cannot be trusted.
void CheckTrusted(const std::filesystem::path& path);
// The same for a file opened as fd from path: the open file's owner and
// mode, and every directory on the way to path.
void CheckTrustedOpenFile(int fd, const std::filesystem::path& path);

// A secret (a password file): trusted as above, and readable by nobody
// but its owner.
void CheckSecretFile(int fd, const std::filesystem::path& path);

// The bytes of path (a small file, base/small_file.h), read after check
// (CheckTrustedOpenFile, CheckSecretFile) passed on the open file; nothing
// when it is missing.
std::optional<std::string> ReadCheckedFile(const std::filesystem::path& path,
                                           void (*check)(int fd, const std::filesystem::path& path));

}  // namespace wkup
