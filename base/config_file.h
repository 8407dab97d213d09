// config.dat: the data directory's one line of configuration, naming the
// directory of the voice program. The one reader of it, for wkup and zfax;
// and the one reader of the "key = value" settings files (zfax.conf,
// pms.conf).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wkup {

constexpr const char* kConfigFileName = "config.dat";

// The first line of config.dat's bytes: up to a carriage return or a line
// feed, zero bytes dropped. Fails with EndOfFile when bytes is empty.
std::string ConfigLine(std::string_view bytes);
// The configuration line made a directory: without leading and trailing
// blanks, ending in "/". Fails when nothing is left.
std::string ProgramDirFrom(std::string_view line);
// The first line of config.dat in the current directory, read without
// following a symbolic link; a missing file fails with FileNotFound.
std::string ReadConfigLine();
// ProgramDirFrom(ReadConfigLine()).
std::string ReadProgramDir();

// One "key = value" line of a settings file: blanks around the key and the
// value cut, its line number from 1.
struct SettingLine {
  std::string key;
  std::string value;
  int number = 0;
};
// The setting lines of text, in order: blank lines and lines starting with
// "#" are skipped, a UTF-8 byte-order mark at the start is dropped. A line
// without "=" fails as "FILE:LINE: expected "key = value"".
std::vector<SettingLine> SettingLines(std::string_view text, const std::string& fileName);
// Fails (InvalidArgument) with "FILE:LINE: what".
[[noreturn]] void FailSettingAt(const std::string& fileName, int line, const std::string& what);
// The bytes of a settings file that names what a program does, read only
// when nobody but root and this user could have written it
// (base/trusted_path.h); nothing when it is missing.
std::optional<std::string> ReadTrustedSettings(const std::filesystem::path& path);

}  // namespace wkup
