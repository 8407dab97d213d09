// calls.log (base/call_line.h): the voice program's and the dialer's lines
// of a call, also shown on standard output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/journal.h"

namespace wkup::voice {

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
  // The guest's name (code page 437), written at the end of each line as
  // -- "NAME".
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::filesystem::path path_;
  std::string message_;
  std::string number_;
  std::string name_;
  bool quiet_ = false;
};

}  // namespace wkup::voice
