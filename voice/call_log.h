// calls.log: one line per call or attempt, also shown on standard output.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace wkup::voice {

// text with bytes below 32, 127 and the backslash written as \xHH.
std::string EscapeText(std::string_view text);

// "YYYY-MM-DD HH:MM:SS MESSAGE NUMBER", then " -- EVENT" when event is set;
// message and number escaped.
std::string CallLine(std::time_t when, std::string_view message, std::string_view number,
                     std::string_view event);

// Appends line and a newline to path in one write.
void AppendLine(const std::filesystem::path& path, const std::string& line);

class CallLog {
 public:
  CallLog(std::filesystem::path path, std::string message, std::string number)
      : path_(std::move(path)), message_(std::move(message)), number_(std::move(number)) {}

  // Writes the line for event to the log and, unless quiet, to stdout.
  void Record(std::string_view event) const;
  void SetQuiet(bool quiet) { quiet_ = quiet; }

 private:
  std::filesystem::path path_;
  std::string message_;
  std::string number_;
  bool quiet_ = false;
};

}  // namespace wkup::voice
