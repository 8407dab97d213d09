// calls.log: one line per call or attempt, also shown on standard output.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace wkup::voice {

// text with control bytes (below 32, 127, 0x80 to 0x9F and their UTF-8
// form C2 80 to C2 9F) and the backslash written as \xHH.
std::string EscapeText(std::string_view text);

// A guest's name as EscapeText writes it, with " also written \x22.
std::string EscapeName(std::string_view name);

// "YYYY-MM-DD HH:MM:SS MESSAGE NUMBER", then " -- EVENT" when event is set;
// message and number escaped.
std::string CallLine(std::time_t when, std::string_view message, std::string_view number, std::string_view event);

// Appends line and a newline to path in one write.
void AppendLine(const std::filesystem::path& path, const std::string& line);

class CallLog {
 public:
  CallLog(std::filesystem::path path, std::string message, std::string number)
      : path_(std::move(path)), message_(std::move(message)), number_(std::move(number)) {}

  // Writes the line for event to the log and, unless quiet, to stdout.
  // A line that cannot be written is reported on stderr, each reason once
  // a process.
  void Record(std::string_view event) const;
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // The guest's name, written at the end of each line as -- "NAME".
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::filesystem::path path_;
  std::string message_;
  std::string number_;
  std::string name_;
  bool quiet_ = false;
};

}  // namespace wkup::voice
