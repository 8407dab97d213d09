#include "voice/zfax.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/call_line.h"
#include "base/config_file.h"
#include "base/deferred_flush.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/local_time.h"
#include "base/process_title.h"
#include "base/std_streams.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "base/trusted_path.h"
#include "records/record_file.h"
#include "voice/asterisk.h"
#include "voice/call_log.h"
#include "voice/capacity.h"
#include "voice/dial.h"
#include "voice/due_calls.h"
#include "voice/message.h"
#include "voice/on_missed.h"
#include "voice/order_check.h"
#include "voice/settings.h"
#include "voice/spool.h"
#include "voice/status.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

// The call the call run hands over: the message file and the telephone
// number as the operator typed it.
struct HandedCall {
  std::string message;
  std::string phone;
};

HandedCall ReadArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) Fail(FailureKind::InvalidArgument, "usage: zfax 6 WKUPhhmm.zvd NUMBER");
  if (arguments[0] != "6") Fail(FailureKind::InvalidArgument, "unknown mode \"" + EscapeText(arguments[0]) + "\"");
  CheckMessageFileName(arguments[1]);
  return {arguments[1], arguments[2]};
}

// The directory that the first line of config.dat in the current (data)
// directory names, or "" without one.
fs::path ConfiguredDirectory() {
  try {
    return ReadProgramDir();
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::FileNotFound) return "";
    throw;
  }
}

fs::path DataDirArgument(const std::string& argument) {
  if (argument.empty()) Fail(FailureKind::InvalidArgument, "usage: zfax dialer [--until-idle] DATADIR");
  fs::path dir = fs::absolute(argument).lexically_normal();
  if (chdir(dir.c_str()) != 0) FailErrno("cannot enter " + dir.string());
  return dir;
}

// A call that could not be handed on still reaches the desk: its final line
// in calls.log (where that can be written) and on_missed. Then the failure
// goes on to zfax's exit.
[[noreturn]] void NotHandedOver(const Settings& settings, const HandedCall& call, CallLog& log) {
  try {
    throw;
  } catch (const Failure& failure) {
    if (StopSignal() != 0) throw;  // the call run is being stopped
    std::string name;
    try {
      if (auto found = FindLiveOrder(Trim(call.phone), call.message)) name = found->name;
    } catch (const Failure&) {
    }
    std::string reason = std::string("failed (cannot hand the call on: ") + failure.what() + ")";
    log.SetName(name);
    log.Record("end: " + reason);
    log.ToJournal(Priority::Warning, "end: " + reason);  // a guest not called, by number, in the call's unit
    RunOnMissedNow(settings, log, call.phone, name, call.message, reason);
    throw;
  }
}

int CallByAsterisk(const Settings& settings, const HandedCall& call, CallLog& log) {
  fs::path callFile;
  try {
    fs::path sound = AsteriskSound(EnsureMessage(settings, call.message));
    fs::path prompt = settings.acknowledge ? AcknowledgePrompt(settings) : fs::path();
    callFile = SpoolCallFile(settings, CallFileText(settings, sound, call.phone, prompt));
  } catch (const Failure&) {
    NotHandedOver(settings, call, log);
  }
  log.Record("handed to Asterisk as " + callFile.filename().string());
  return 0;
}

// The directory of the running program (not of a link to it).
fs::path InstallDir(const ZfaxHooks& hooks) {
  if (!hooks.installDir.empty()) return hooks.installDir;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

// Runs the dialer's program with this program's arguments; returns only
// by a failure.
[[noreturn]] void ExecDialerProgram(const std::string& program, const std::vector<std::string>& arguments,
                                    const ZfaxHooks& hooks) {
  fs::path dialer = DialerProgram(hooks);
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& string : strings) argv.push_back(string.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(dialer.c_str(), argv.data());
  FailErrno("cannot run " + dialer.string());
}

// Hands the call to the dialer through the spool and returns at once;
// starts the dialer unless the system does (the package's
// wkup-dialer.path), so that it never lives on in the caller's service.
// The hand-over makes no audio: the dialer makes every message where only
// the service user writes.
int CallBySpool(const Settings& settings, const HandedCall& call, CallLog& log, const DialerOptions& dialer,
                const ZfaxHooks& hooks, FlushOffer& flushOffer) {
  BuildSipUri(settings.sipUri, call.phone);  // fails when nothing is left to dial
  CallJob job;
  job.message = call.message;
  job.number = call.phone;
  job.handed = std::time(nullptr);
  if (auto clock = MessageClock(call.message)) job.due = NearestTimeOfDay(clock->hour, clock->minute, job.handed);
  HandOver handOver = HandOver::Added;
  try {
    // Left unflushed where the call run that started zfax flushes for it.
    handOver = AddJob(dialer.dataDir, job, flushOffer.Accept() ? Flush::No : Flush::ToDisk);
  } catch (const Failure&) {
    NotHandedOver(settings, call, log);
  }
  switch (handOver) {
    case HandOver::Added: log.Record("handed to the dialer as " + job.id); break;
    case HandOver::Waiting: log.Record("handed over again: dropped (" + job.id + " is waiting)"); break;
    case HandOver::Ended: log.Record("handed over again: dropped (" + job.id + " ended already)"); return 0;
  }
  // The dialer's program is looked for (and checked) only when one is to be started.
  if (!SystemStartsDialer(InstallDir(hooks), hooks.systemdDir) && DialerWanted(dialer.dataDir)) {
    DialerOptions started = dialer;
    try {
      if (!hooks.engine) started.program = DialerProgram(hooks);
      StartDialer(started);
    } catch (const Failure& failure) {
      // The call stays in the spool for the next dialer; the call run hears of it.
      log.Record(std::string("the dialer cannot be started: ") + failure.what());
      throw;
    }
  }
  return 0;
}

int PlaceCall(const std::string& program, const std::vector<std::string>& arguments, const ZfaxHooks& hooks) {
  FlushOffer flushOffer = FlushOffer::Take();  // the call run's (base/deferred_flush.h), never handed on
  HandedCall call = ReadArguments(arguments);
  fs::path ownDir = ZfaxSettingsDir(program);
  Settings settings = LoadSettings(ownDir);
  CallLog log(fs::absolute(kCallLogName), call.message, call.phone);
  switch (PlacementOf(settings.backend)) {
    case Placement::Spooled: {
      DialerOptions dialer{fs::absolute("."), ownDir, true, false, hooks.idleTime, hooks.startRetry};
      dialer.snoozeMinute = hooks.snoozeMinute;
      if (hooks.engine) dialer.engine = hooks.engine;
      return CallBySpool(settings, call, log, dialer, hooks, flushOffer);
    }
    case Placement::CallFile: CallByAsterisk(settings, call, log); break;
    case Placement::Logged: log.Record(""); break;
  }
  // Nothing looks at the order again: a dated order whose last day this is
  // ends with its call placed.
  EndOrdersOfCall(Trim(call.phone), call.message,
                  [](const std::string& what) { Report(Priority::Warning, "zfax", EscapeText(what)); });
  return 0;
}

// When the busiest minutes' last calls would be placed, with the settings
// the dialer of dataDir takes.
std::string CapacityStatus(const fs::path& dataDir) {
  try {
    if (chdir(dataDir.c_str()) != 0) FailErrno("cannot enter " + dataDir.string());
    std::vector<wkup::Order> orders;
    ForEachOrder([&orders](const wkup::Order& order) {
      orders.push_back(order);
      return true;
    });
    return ReportCapacity(LoadSettings(ZfaxSettingsDir("zfax")), DueCallMinutes(orders)).text;
  } catch (const Failure& failure) {
    return std::string("busiest minutes: unknown (") + failure.what() + ")\n";
  }
}

int Status(const std::vector<std::string>& arguments) {
  if (arguments.size() > 2) Fail(FailureKind::InvalidArgument, "usage: zfax status [DATADIR]");
  fs::path dataDir = arguments.size() == 2 ? fs::absolute(arguments[1]) : fs::current_path();
  std::fputs(SpoolStatus(dataDir, std::time(nullptr)).c_str(), stdout);
  std::fputs(CapacityStatus(dataDir).c_str(), stdout);
  return 0;
}

int Run(const std::string& program, const std::vector<std::string>& arguments, const ZfaxHooks& hooks) {
  if (!arguments.empty() && (arguments[0] == "dialer" || arguments[0] == "test")) {
    if (arguments[0] == "dialer" && hooks.engine) return RunDialerCommand(arguments, hooks);  // an engine given
    ExecDialerProgram(program, arguments, hooks);
  }
  if (!arguments.empty() && arguments[0] == "status") return Status(arguments);
  return PlaceCall(program, arguments, hooks);
}

}  // namespace

// The directory of the path zfax was started by; started by a bare name
// (as the call run does), the directory that config.dat names.
fs::path ZfaxSettingsDir(const std::string& program) {
  fs::path dir = fs::path(program).parent_path();
  if (dir.empty()) dir = ConfiguredDirectory();
  return fs::absolute(dir.empty() ? fs::path(".") : dir).lexically_normal();
}

// Until a stop signal, or, --until-idle (as the system starts it when a job
// arrives), until the spool has been empty for a while.
int RunDialerCommand(const std::vector<std::string>& arguments, const ZfaxHooks& hooks) {
  constexpr char kUsage[] = "usage: zfax dialer [--until-idle] DATADIR";
  bool untilIdle = false;
  std::optional<fs::path> settingsDir;  // --settings DIR: the zfax.conf of the zfax that started it
  size_t at = 1;
  for (; at + 1 < arguments.size(); ++at) {
    if (arguments[at] == "--until-idle" && !untilIdle) {
      untilIdle = true;
    } else if (arguments[at] == "--settings" && !settingsDir && at + 2 < arguments.size()) {
      settingsDir = fs::absolute(arguments[++at]).lexically_normal();
    } else {
      break;
    }
  }
  if (at + 1 != arguments.size()) Fail(FailureKind::InvalidArgument, kUsage);
  fs::path dataDir = DataDirArgument(arguments.back());
  // Only a dialer zfax starts (StartDialer) is given --settings: it ends at
  // once while another dialer runs, so that stopping that one stops the
  // calls. One run by hand or by the service waits for the lock.
  const bool startedByZfax = settingsDir.has_value();
  DialerOptions options{dataDir,        settingsDir.value_or(ZfaxSettingsDir("zfax")),
                        untilIdle,      !startedByZfax,
                        hooks.idleTime, hooks.startRetry};
  options.snoozeMinute = hooks.snoozeMinute;
  if (hooks.engine) options.engine = hooks.engine;
  RunDialer(options);
  return 0;  // a stop signal ends the dialer cleanly too
}

// Beside the program itself, checked as the call run checks zfax; never
// looked up in PATH.
fs::path DialerProgram(const ZfaxHooks& hooks) {
  fs::path dir = InstallDir(hooks);
  if (dir.empty()) Fail(FailureKind::FileNotFound, "cannot find the directory of this program");
  fs::path dialer = dir / kDialerProgramName;
  CheckTrusted(dialer);
  return dialer;
}

VoiceCommandLine StartVoiceProgram(int argc, char** argv) {
  KeepArguments(argc, argv);  // the dialer it starts shows itself as "zfax dialer DIR"
  OpenClosedStandardStreams();
  // Children start with the default action again.
  signal(SIGXFSZ, SIG_IGN);
  VoiceCommandLine line;
  line.program = argc > 0 ? argv[0] : "zfax";
  if (argc > 1) line.arguments.assign(argv + 1, argv + argc);
  return line;
}

int ZfaxTrap(const std::function<int()>& command) {
  CatchStopSignals();
  try {
    return command();
  } catch (const Failure& failure) {
    std::fflush(stdout);
    Report(Priority::Error, "zfax", EscapeText(failure.what()));  // far-end text among it
    return StopSignal() != 0 ? 128 + StopSignal() : 1;
  }
}

int ZfaxMain(const std::string& program, const std::vector<std::string>& arguments, const ZfaxHooks& hooks) {
  return ZfaxTrap([&] { return Run(program, arguments, hooks); });
}

}  // namespace wkup::voice
