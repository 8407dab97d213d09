#include "base/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/failure.h"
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
  int fd = open(kConfigFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) FailErrno("cannot open config.dat", MissingFile::IsFileNotFound);
  // It names the program that the call run starts as this user.
  try {
    CheckTrustedOpenFile(fd, std::filesystem::current_path() / kConfigFileName);
  } catch (...) {
    close(fd);
    throw;
  }
  std::string bytes;
  char buffer[4096];
  // Only the first line matters: stop reading at its end.
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;
      close(fd);
      errno = err;
      FailErrno("cannot read config.dat");
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    std::size_t end = chunk.find_first_of("\r\n");
    bytes.append(chunk.substr(0, end));
    if (end != std::string_view::npos) {
      bytes.push_back('\r');
      break;
    }
  }
  close(fd);
  return ConfigLine(bytes);
}

std::string ReadProgramDir() { return ProgramDirFrom(ReadConfigLine()); }

}  // namespace wkup
