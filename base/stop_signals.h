// SIGTERM, SIGINT and SIGHUP as a request to stop: the handler only notes
// the signal, and the program ends its children, removes its private files
// and exits through the normal path.
#pragma once

namespace wkup {

// Installs the handler (without SA_RESTART, so that a blocking call returns).
void CatchStopSignals();
// The signal that asked to stop, or 0.
int StopSignal();
// Fails when a stop was asked for (RunToSuccess's checkStop).
void CheckStop();

}  // namespace wkup
