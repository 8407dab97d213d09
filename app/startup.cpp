#include "app/startup.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/failure.h"
#include "app/globals.h"
#include "app/main_menu.h"
#include "app/text.h"
#include "calls/call_run.h"
#include "console/console.h"
#include "console/palette.h"
#include "records/record_file.h"

namespace wkup {

namespace {

std::string ReadConfigFile() {
  const char* name = "config.dat";
  std::FILE* in = std::fopen(name, "rb");
  if (in == nullptr) FailErrno("cannot open config.dat", true);
  std::string bytes;
  char buffer[4096];
  std::size_t got;
  // Only the first line matters: stop reading at its end.
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    std::string_view chunk(buffer, got);
    std::size_t end = chunk.find_first_of("\r\n");
    bytes.append(chunk.substr(0, end));
    if (end != std::string_view::npos) {
      bytes.push_back('\r');
      break;
    }
  }
  bool failed = std::ferror(in) != 0;
  int err = errno;
  std::fclose(in);
  if (failed) {
    errno = err;
    FailErrno("cannot read config.dat");
  }
  return ConfigLine(bytes);
}

void ErrorTrap(const Failure& failure) {
  if (failure.kind() == FailureKind::FileNotFound) {
    ClearScreen();
    PutText("Error", false);
    PutNumber(10001);
    PutText("Unable to Open Config File ", true);
  }
  CloseAllFiles();
}

void StartUp(const std::vector<std::string>& arguments) {
  G.CommandTail = MakeCommandTail(arguments);
  G.ProgramDir = ProgramDirFrom(ReadConfigFile());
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

std::string ConfigLine(std::string_view bytes) {
  if (bytes.empty()) Fail(FailureKind::EndOfFile, "cannot read config.dat: the file is empty");
  std::string line;
  // The line ends at a carriage return or, as text files have it here, at a
  // line feed.
  for (char c : bytes) {
    if (c == '\r' || c == '\n') break;
    if (c != '\0') line += c;
  }
  return line;
}

std::string ProgramDirFrom(std::string_view line) {
  std::string dir = TrimLeft(TrimRight(line));
  if (dir.empty())
    Fail(FailureKind::InvalidArgument,
         "config.dat: the first line names no directory of the voice program");
  if (dir.back() != '/') dir += '/';
  return dir;
}

RunResult RunProgram(Console& console, const std::vector<std::string>& arguments) {
  SetCurrentConsole(&console);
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
