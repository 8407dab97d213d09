#include "voice/dialer_program.h"

#include <chrono>
#include <cstdio>

#include "base/failure.h"
#include "voice/test_call.h"

namespace wkup::voice {

namespace {

int Test(const std::string& program, const std::vector<std::string>& arguments) {
  constexpr char kUsage[] = "usage: zfax test NUMBER | zfax test escalate NUMBER | zfax test answer";
  if (arguments.size() == 2 && arguments[1] == "answer")
    return TestAnswer(LoadDialerSettings(ZfaxSettingsDir(program)), std::chrono::seconds(120), stdout);
  if (arguments.size() == 3 && arguments[1] == "escalate")
    return TestCall(LoadDialerSettings(ZfaxSettingsDir(program)), arguments[2], stdout, true);
  if (arguments.size() != 2) Fail(FailureKind::InvalidArgument, kUsage);
  return TestCall(LoadDialerSettings(ZfaxSettingsDir(program)), arguments[1], stdout);
}

}  // namespace

int RunDialerProgramCommand(const std::string& program, const std::vector<std::string>& arguments,
                            const ZfaxHooks& hooks) {
  if (arguments[0] == "test") return Test(program, arguments);
  return RunDialerCommand(arguments, hooks);
}

}  // namespace wkup::voice
