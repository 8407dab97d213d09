#include "app/startup.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool InMyGroups(gid_t gid) {
  if (gid == getegid()) return true;
  int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

// Every menu choice writes the record file: an operator who may not is told
// before typing a whole order, not after. A missing file is made in the
// data directory, which must then be writable.
void CheckOrdersWritable() {
  const bool exists = faccessat(AT_FDCWD, kRecordFileName, F_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  if (faccessat(AT_FDCWD, exists ? kRecordFileName : ".", exists ? W_OK : W_OK | X_OK, AT_EACCESS) == 0) return;
  std::string reason = std::string("cannot write ") + kRecordFileName + ": " + std::strerror(errno);
  struct stat dir {};
  if (stat(".", &dir) == 0 && !InMyGroups(dir.st_gid)) {
    const group* entry = getgrgid(dir.st_gid);
    std::string name = entry != nullptr ? entry->gr_name : std::to_string(dir.st_gid);
    reason += "; the data directory belongs to group " + name +
              ", which is not one of this user's groups (a new member of the group logs in again first)";
  }
  Fail(FailureKind::Io, reason);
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
  CheckOrdersWritable();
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
