// The call run's one flush for the voice programs it starts. Flushing
// each hand-over (a file and its directory) costs more than starting the
// program; so the call run tells its children, through their environment,
// that it flushes for them: such a child may leave its writes to the page
// cache, and the call run, once the last of them ended and before it ends
// itself (so before the schedule records the minute as done), flushes the
// file system of the data directory (syncfs). A power cut before that
// flush leaves a minute the schedule has not recorded, which it calls
// again; whatever of the writes survived must then be taken for what it
// is (a job cut short is replaced, voice/spool.h). A voice program started
// any other way (by hand) flushes its own writes, as it always did.
#pragma once

#include <filesystem>

namespace wkup {

// Tells the children started from now on that this process flushes for them.
void PromiseFlushToChildren();

// Whether the process that started this one flushes for it; the promise is
// taken out of the environment, so that a process this one starts (a
// dialer that outlives the call run) is not told it.
bool TakeFlushPromise();

// Flushes the file system that holds dir to disk; fails naming dir.
void FlushFileSystemOf(const std::filesystem::path& dir);

}  // namespace wkup
