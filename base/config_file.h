// config.dat: the data directory's one line of configuration, naming the
// directory of the voice program. The one reader of it, for wkup and zfax.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace wkup
