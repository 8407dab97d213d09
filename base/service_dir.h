// DIR/service/: the files that only the service user writes.
//
// The service user is the user the schedule and the dialer run as (user
// wkup in the package; in a source install, the user whose crontab runs
// wkup-tick). Its own files live in the data directory's folder service/:
//
//   service/         the service user's, mode 0750 (wkup-init adds the
//                    set-group-ID bit, so that the files take the data
//                    directory's group): the operators of that group read
//                    it, for the health check; nobody else writes there
//   service/FILE     0640 (kServiceFileMode): tick.state, tick.last, the
//                    dialer's state, ...
//   service/LOCK     0600 (kServiceLockMode): tick.lock, dialer.lock; only
//                    the service user can open one, so nobody else can
//                    hold it
//   service/SUB/     folders below it (escalations/, messages/): 0750 too
//
// The writer (the service user's process: the tick, the dialer) makes the
// folders, and refuses one that is not its own, that is a link or that its
// group or others may write; it refuses a lock file that is not its own or
// that others may open. A file is written whole (beside it, then renamed
// over it), never into: a file there that the writer did not make as it
// makes its files is replaced.
//
// A reader (anyone: the service itself, the health check, zfax status)
// takes a file only when it is a regular file, not a link, owned by the
// owner of the service folder (the nearest directory on its way named
// service/, or its own directory) and writable by nobody else, and when
// each directory from that folder down to it is that user's and writable
// by nobody else. A file that is not there is no reason: opening it tells.
//
// Refusals fail with kind Io and "refused PATH: WHY", PATH and WHY escaped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/small_file.h"

namespace wkup {

constexpr const char* kServiceDirName = "service";
constexpr mode_t kServiceDirMode = 0750;
constexpr mode_t kServiceFileMode = 0640;
constexpr mode_t kServiceLockMode = 0600;

// dataDir/service.
std::filesystem::path ServiceDir(const std::filesystem::path& dataDir);

// --- the writer's side, as the service user ---

// Makes dataDir/service, and sub below it when given ("escalations"), as
// this user's with kServiceDirMode when missing (a set-group-ID bit the
// parent gives is kept); fails "refused ..." for one that is not this
// user's, not a directory, or writable by its group or others. Returns the
// folder's path.
std::filesystem::path MakeServiceDir(const std::filesystem::path& dataDir, const std::filesystem::path& sub = {});

// Replaces path, in a folder of this user's as above, with bytes, flushed
// to disk (base/replace_file.h); a new file gets mode. A file under that
// name that this user did not make, a link or one that others may write
// is removed first, never written into or through.
void WriteServiceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = kServiceFileMode);

// Opens the lock file path (read and write), made with kServiceLockMode
// when missing, in a folder of this user's; fails "refused ..." for a
// lock that is not this user's or that others may read or write. The
// caller takes it with LockFile (base/file_lock.h).
int OpenServiceLock(const std::filesystem::path& path);

// --- the reader's side, any user ---

// Why path cannot be taken as written by the service user, or nothing.
std::optional<std::string> ServiceFileProblem(const std::filesystem::path& path);
// Fails "refused PATH: WHY" for ServiceFileProblem's reason.
void CheckServiceFile(const std::filesystem::path& path);
// The same for the file opened as fd from path: the open file's owner,
// type and mode, and the directories on the way to path.
void CheckServiceFileOpen(int fd, const std::filesystem::path& path);
// The bytes of path after those checks (opened as a small file: no link,
// no FIFO), or nothing when it is not there; fails past bound bytes.
std::optional<std::string> ReadServiceFile(const std::filesystem::path& path, std::size_t bound = kSmallFileBound);

// The owner of dataDir/service, the service user; nothing when there is
// no such directory.
std::optional<uid_t> ServiceUser(const std::filesystem::path& dataDir);

}  // namespace wkup
