// "zfax status": what the dialer of a data directory has to do and did
// today.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace wkup::voice {

// Whether a dialer runs, the calls waiting, the calls ringing, and the
// final lines of calls.log dated as now is.
std::string SpoolStatus(const std::filesystem::path& dataDir, std::time_t now);

}  // namespace wkup::voice
