// The voice program:
//   zfax 6 WKUPhhmm.zvd NUMBER   one call, as the call run starts it
//   zfax dialer [--until-idle] DATADIR
//                                the dialer of DATADIR in the foreground
//   zfax status [DATADIR]        the spool and today's outcomes
//   zfax test ...                a test call
// zfax itself has no SIP engine: `dialer` and `test` run in the program
// beside it (kDialerProgramName), which zfax execs with the same arguments.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "voice/dialer.h"

namespace wkup::voice {

struct ZfaxHooks;
// The commands only the dialer's program runs ("dialer", "test").
using DialerCommands = int (*)(const std::string& program, const std::vector<std::string>& arguments,
                               const ZfaxHooks& hooks);

struct ZfaxHooks {
  // The dialer's engine; empty: the backend's (MakeCallEngine), in the
  // dialer's program, which then runs every dialer zfax starts.
  EngineFactory engine;
  // Set in the dialer's program; empty (zfax): "dialer" and "test" exec
  // that program, or, with an engine given, "dialer" runs here.
  DialerCommands dialerCommands = nullptr;
  std::chrono::milliseconds idleTime = std::chrono::seconds(60);  // of a dialer zfax starts
  // How long its calls wait before an engine that did not start, or a
  // message that could not be made, is tried again.
  std::chrono::milliseconds startRetry = std::chrono::seconds(30);
  // Where the package's marker kDialerUnitMarker is looked for (empty: the
  // directory of the running program), and systemd's runtime directory.
  std::filesystem::path installDir;
  std::filesystem::path systemdDir = "/run/systemd/system";
};

// Runs zfax with the settings in zfax.conf of the program's own directory
// (the directory of program, as started). Returns the exit status;
// failures end here with one line on standard error.
int ZfaxMain(const std::string& program, const std::vector<std::string>& arguments, const ZfaxHooks& hooks = {});

// The directory whose zfax.conf zfax started as program takes.
std::filesystem::path ZfaxSettingsDir(const std::string& program);
// `zfax dialer [--until-idle] DATADIR` in this process, with hooks' engine
// (or the backend's).
int RunDialerCommand(const std::vector<std::string>& arguments, const ZfaxHooks& hooks);
// The dialer's program beside the running one (the directory of
// /proc/self/exe, or hooks.installDir); fails when it cannot be trusted.
std::filesystem::path DialerProgram(const ZfaxHooks& hooks);

}  // namespace wkup::voice
