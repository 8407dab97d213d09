// zfax-dialer, the dialer's program beside zfax: the one with the SIP
// engine, which zfax execs for `zfax dialer ...` and `zfax test ...` with
// the same arguments. It runs those two commands only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/failure.h"
#include "voice/call_engine.h"
#include "voice/sip/sip_engine.h"
#include "voice/sip/test_call.h"
#include "voice/zfax.h"

namespace wkup::voice {
namespace {

// The dialer's engine: the SIP engine for the sip backend, the backend's own
// engine (MakeCallEngine) for the others.
std::unique_ptr<CallEngine> DialerEngine(const Settings& settings) {
  if (settings.backend == CallBackend::Sip) return MakeSipEngine(settings);
  return MakeCallEngine(settings);
}

// The tests' hook for a snooze minute of a few seconds: the seconds, 1 to 60.
constexpr char kSnoozeMinuteVariable[] = "WKUP_TEST_SNOOZE_MINUTE";

std::chrono::seconds SnoozeMinute(const char* text) {
  int seconds = std::atoi(text);
  if (seconds < 1 || seconds > 60)
    Fail(FailureKind::InvalidArgument, std::string(kSnoozeMinuteVariable) + ": 1 to 60");
  return std::chrono::seconds(seconds);
}

int Test(const std::string& program, const std::vector<std::string>& arguments) {
  constexpr char kUsage[] = "usage: zfax test NUMBER | zfax test escalate NUMBER | zfax test answer";
  if (arguments.size() == 2 && arguments[1] == "answer")
    return TestAnswer(LoadDialerSettings(ZfaxSettingsDir(program)), std::chrono::seconds(120), stdout);
  if (arguments.size() == 3 && arguments[1] == "escalate")
    return TestCall(LoadDialerSettings(ZfaxSettingsDir(program)), arguments[2], stdout, true);
  if (arguments.size() != 2) Fail(FailureKind::InvalidArgument, kUsage);
  return TestCall(LoadDialerSettings(ZfaxSettingsDir(program)), arguments[1], stdout);
}

int Run(const VoiceCommandLine& line) {
  const std::vector<std::string>& arguments = line.arguments;
  if (!arguments.empty() && arguments[0] == "test") return Test(line.program, arguments);
  if (arguments.empty() || arguments[0] != "dialer")
    Fail(FailureKind::InvalidArgument,
         std::string(kDialerProgramName) + " runs only `zfax dialer` and `zfax test`");
  ZfaxHooks hooks;
  hooks.engine = DialerEngine;
  if (const char* seconds = std::getenv(kSnoozeMinuteVariable)) hooks.snoozeMinute = SnoozeMinute(seconds);
  return RunDialerCommand(arguments, hooks);
}

}  // namespace
}  // namespace wkup::voice

int main(int argc, char** argv) {
  wkup::voice::VoiceCommandLine line = wkup::voice::StartVoiceProgram(argc, argv);
  return wkup::voice::ZfaxTrap([&] { return wkup::voice::Run(line); });
}
