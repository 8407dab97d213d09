// The voice program:
//   zfax 6 WKUPhhmm.zvd NUMBER   one call, as the call run starts it
//   zfax dialer DATADIR          the dialer of DATADIR in the foreground
//   zfax status [DATADIR]        the spool and today's outcomes
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "voice/dialer.h"

namespace wkup::voice {

struct ZfaxHooks {
  EngineFactory engine = MakeCallEngine;                          // the dialer's
  std::chrono::milliseconds idleTime = std::chrono::seconds(60);  // of a dialer zfax starts
};

// Runs zfax with the settings in zfax.conf of the program's own directory
// (the directory of program, as started). Returns the exit status;
// failures end here with one line on standard error.
int ZfaxMain(const std::string& program, const std::vector<std::string>& arguments, const ZfaxHooks& hooks = {});

}  // namespace wkup::voice
