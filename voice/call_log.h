// calls.log: one line per call or attempt, also shown on standard output.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/escape.h"
#include "base/journal.h"

namespace wkup::voice {

// "YYYY-MM-DD HH:MM:SS MESSAGE NUMBER", then " -- EVENT" when event is set;
// message, number and event escaped (base/escape.h).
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
  // The same line without its stamp to the journal with priority, when
  // standard error is the journal ("zfax: MESSAGE NUMBER -- EVENT").
  void ToJournal(Priority priority, std::string_view event) const;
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
