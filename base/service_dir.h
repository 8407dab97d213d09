// The service's own directory, DIR/service/: the files only the service
// user writes (the schedule's and the dialer's state, the audio the
// dialer makes). The directory is the service user's and nobody else may
// write it; a reader refuses a file there that the directory's owner did
// not write.
#pragma once

#include <filesystem>

namespace wkup {

// DIR/service.
std::filesystem::path ServiceDir(const std::filesystem::path& dataDir);

// Fails (kind Io, "refused PATH: WHY") unless path is a regular file, not
// a link, owned by the owner of its directory and writable by nobody else.
void CheckServiceFile(const std::filesystem::path& path);

}  // namespace wkup
