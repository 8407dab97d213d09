// The standard streams of a program started with some of them closed.
#pragma once

namespace wkup {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// no file opened later takes its number (and gets written by error lines).
// Call first, before anything else is opened.
void OpenClosedStandardStreams();

}  // namespace wkup
