// Private directories and child processes that a terminating signal
// (SIGTERM, SIGINT, SIGHUP) must not leave behind.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace wkup::voice {

// Installs the handler for each of the three signals whose disposition is
// still the default: it kills the registered processes, removes the
// registered directories (with the files in them) and then ends the
// process by the same signal. A program with handlers of its own calls
// RunSignalCleanup from them instead.
void InstallSignalCleanup();

// What the handler does, callable from any signal handler.
void RunSignalCleanup();

// Registers dir (a flat directory) and pid (or -1) until Unregister.
// Returns a slot, or -1 when all are taken.
int RegisterCleanup(const std::filesystem::path& dir, pid_t pid);
void SetCleanupPid(int slot, pid_t pid);
void UnregisterCleanup(int slot);

}  // namespace wkup::voice
