// The configuration line reader on arbitrary bytes of config.dat.
//
// Input: the bytes of the file.
//
// Checked: ConfigLine fails with EndOfFile exactly when there are no bytes,
// and otherwise gives the bytes before the first carriage return or line
// feed with the zero bytes dropped; ProgramDirFrom fails with
// InvalidArgument exactly when that line holds nothing but blanks, and
// otherwise gives the line without its outer blanks, ending in one "/"
// added only when it has none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/config_file.h"
#include "base/failure.h"

namespace {

using wkup::FailureKind;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "configuration line invariant broken: %s\n", what);
  std::abort();
}

std::string ExpectedLine(std::string_view bytes) {
  std::string line;
  for (char c : bytes.substr(0, bytes.find_first_of("\r\n")))
    if (c != '\0') line += c;
  return line;
}

std::string CheckedLine(std::string_view bytes) {
  try {
    std::string line = wkup::ConfigLine(bytes);
    if (bytes.empty()) Broken("an empty file gave a line");
    if (line != ExpectedLine(bytes)) Broken("the line is not the bytes before the first line end");
    return line;
  } catch (const wkup::Failure& failure) {
    if (!bytes.empty()) Broken("a file with bytes failed");
    if (failure.kind() != FailureKind::EndOfFile) Broken("an empty file failed with another kind");
    throw;
  }
}

void CheckProgramDir(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  try {
    std::string dir = wkup::ProgramDirFrom(line);
    if (first == std::string::npos) Broken("a blank line gave a directory");
    std::string trimmed = line.substr(first, line.find_last_not_of(' ') - first + 1);
    if (trimmed.back() != '/') trimmed += '/';
    if (dir != trimmed) Broken("the directory is not the trimmed line ending in /");
  } catch (const wkup::Failure& failure) {
    if (first != std::string::npos) Broken("a line naming a directory failed");
    if (failure.kind() != FailureKind::InvalidArgument) Broken("a blank line failed with another kind");
    if (std::string(failure.what()).empty()) Broken("failure without a reason");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string line;
  try {
    line = CheckedLine(bytes);
  } catch (const wkup::Failure&) {
    return 0;
  }
  CheckProgramDir(line);
  return 0;
}
