#include "base/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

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

void FailSettingAt(const std::string& fileName, int line, const std::string& what) {
  Fail(FailureKind::InvalidArgument, fileName + ":" + std::to_string(line) + ": " + what);
}

std::vector<SettingLine> SettingLines(std::string_view text, const std::string& fileName) {
  std::vector<SettingLine> lines;
  std::istringstream stream{std::string(text)};
  std::string raw;
  for (int number = 1; std::getline(stream, raw); ++number) {
    if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);  // a UTF-8 byte-order mark
    std::string line = TrimLineBlanks(raw);
    if (line.empty() || line[0] == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) FailSettingAt(fileName, number, "expected \"key = value\"");
    lines.push_back({TrimLineBlanks(line.substr(0, equals)), TrimLineBlanks(line.substr(equals + 1)), number});
  }
  return lines;
}

std::optional<std::string> ReadTrustedSettings(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadCheckedFile(path, CheckTrustedOpenFile);
  if (!text) CheckTrusted(path);  // its directory: nobody else may put one there
  return text;
}

}  // namespace wkup
