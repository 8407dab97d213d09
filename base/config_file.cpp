#include "base/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/failure.h"
#include "base/small_file.h"
#include "base/text.h"
#include "base/trusted_path.h"

namespace wkup {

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
    Fail(FailureKind::InvalidArgument, "config.dat: the first line names no directory of the voice program");
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string ReadConfigLine() {
  // Only the first line matters; a link, a FIFO or a device is refused. It
  // names the program that the call run starts as this user.
  int fd = OpenSmallFile(kConfigFileName, {O_RDONLY, 0});
  try {
    CheckTrustedOpenFile(fd, std::filesystem::current_path() / kConfigFileName);
  } catch (...) {
    close(fd);
    throw;
  }
  return ConfigLine(ReadOpenSmallFile(fd, kConfigFileName, kLogFileBound));
}

std::string ReadProgramDir() { return ProgramDirFrom(ReadConfigLine()); }

}  // namespace wkup
