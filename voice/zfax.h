// The voice program:
//   zfax 6 WKUPhhmm.zvd NUMBER   one call, as the call run starts it
//   zfax dialer [--until-idle] DATADIR
//                                the dialer of DATADIR in the foreground
//   zfax status [DATADIR]        the spool and today's outcomes
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "voice/dialer.h"

namespace wkup::voice {

struct ZfaxHooks {
  EngineFactory engine = MakeCallEngine;                          // the dialer's
  std::chrono::milliseconds idleTime = std::chrono::seconds(60);  // of a dialer zfax starts
  // Where the package's marker kDialerUnitMarker is looked for (empty: the
  // directory of the running program), and systemd's runtime directory.
  std::filesystem::path installDir;
  std::filesystem::path systemdDir = "/run/systemd/system";
};

// Runs zfax with the settings in zfax.conf of the program's own directory
// (the directory of program, as started). Returns the exit status;
// failures end here with one line on standard error.
int ZfaxMain(const std::string& program, const std::vector<std::string>& arguments, const ZfaxHooks& hooks = {});

}  // namespace wkup::voice
