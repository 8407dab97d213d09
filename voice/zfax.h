// The voice program:
//   zfax 6 WKUPhhmm.zvd NUMBER   one call, as the call run starts it
//   zfax dialer [--until-idle] DATADIR
//                                the dialer of DATADIR in the foreground
//   zfax status [DATADIR]        the spool and today's outcomes
//   zfax test ...                a test call
// zfax itself has no SIP engine: `dialer` and `test` run in the program
// beside it (kDialerProgramName, voice/sip/dialer_main.cpp), which zfax
// execs with the same arguments.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "voice/dialer.h"

namespace wkup::voice {

struct ZfaxHooks {
  // The dialer's engine. Given (the dialer's program gives the SIP engine,
  // tests a scripted one): `zfax dialer` runs here, and so does a dialer a
  // hand-over starts. Empty (zfax): `zfax dialer` and `zfax test` exec the
  // dialer's program, and a hand-over starts that program.
  EngineFactory engine;
  std::chrono::milliseconds idleTime = std::chrono::seconds(60);  // of a dialer zfax starts
  // How long its calls wait before an engine that did not start, or a
  // message that could not be made, is tried again.
  std::chrono::milliseconds startRetry = std::chrono::seconds(30);
  std::chrono::seconds snoozeMinute = std::chrono::minutes(1);  // DialerOptions::snoozeMinute
  // Where the package's marker kDialerUnitMarker is looked for (empty: the
  // directory of the running program), and systemd's runtime directory.
  std::filesystem::path installDir;
  std::filesystem::path systemdDir = "/run/systemd/system";
};

// The command line of a voice program, after what both programs' main do
// first: the arguments kept for the process's name in ps, closed standard
// streams opened on /dev/null, SIGXFSZ ignored (a write past a file-size
// limit fails with its reason instead of ending the program).
struct VoiceCommandLine {
  std::string program;  // argv[0], as started
  std::vector<std::string> arguments;
};
VoiceCommandLine StartVoiceProgram(int argc, char** argv);

// The trap of both programs: runs command with the stop signals caught and
// returns its exit status; a failure ends here with one line on standard
// error, exit status 1 (128 and the signal's number after a stop signal).
int ZfaxTrap(const std::function<int()>& command);

// Runs zfax with the settings in zfax.conf of the program's own directory
// (the directory of program, as started), in ZfaxTrap.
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
