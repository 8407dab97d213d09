#include "app/startup.h"

#include "app/main_menu.h"
#include "base/config_file.h"
#include "base/failure.h"
#include "base/text.h"
#include "calls/call_run.h"
#include "console/console.h"
#include "console/palette.h"
#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/record_file.h"

namespace wkup {

namespace {

void ErrorTrap(const Failure& failure) {
  if (failure.kind() == FailureKind::FileNotFound) {
    ClearScreen();
    PutText("Error", false);
    PutNumber(10001);
    PutText("Unable to Open Config File ", true);
    KeepScreenAtEnd();
  }
  CloseAllFiles();
}

void StartUp(const std::vector<std::string>& arguments) {
  G.CommandTail = MakeCommandTail(arguments);
  G.ProgramDir = ReadProgramDir();
  std::size_t call = G.CommandTail.find("CALL");
  std::size_t position = call == std::string::npos ? 0 : call + 1;
  if (position > 8) {
    TitleSequence();
    G.CallKey = UpperAscii(G.CommandTail.substr(0, 12));
    FindDueRecord();
  }
  TitleSequence();
  for (;;) MainMenu();
}

}  // namespace

std::string MakeCommandTail(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  std::size_t begin = joined.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  std::string tail;
  for (std::size_t i = begin; i < joined.size(); ++i) {
    char c = joined[i];
    if (c == '\r' || c == '\0') break;
    tail += UpperAscii(c);
  }
  return tail;
}

RunResult RunProgram(Console& console, const std::vector<std::string>& arguments) {
  SetCurrentConsole(&console);
  SetLockWaitHook(ShowScreenNow);  // a wait for another operator shows what is drawn
  RunResult result;
  try {
    try {
      StartUp(arguments);
    } catch (const Failure& failure) {
      ErrorTrap(failure);
      result = {kExitFailure, std::string("wkup: ") + failure.what()};
    }
  } catch (const ProgramExit& exit) {
    CloseAllFiles();
    result = {exit.code, {}};
  }
  return result;
}

}  // namespace wkup
