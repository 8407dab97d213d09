// The name of a wake-up time's voice message: "WKUP" and the four
// characters of the time, the call run's key "WKUPhhmm", and the message
// file "WKUPhhmm.zvd" that the voice program is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/local_time.h"

namespace wkup {

class MessageName {
 public:
  // The message of a record's four-character WakeTime, letters a to z made
  // capitals, as the call run names it.
  static MessageName OfWakeTime(std::string_view wakeTime);
  // The message of a time of day.
  static MessageName At(ClockTime clock);
  // The name at the head of a key or a file name: "WKUP" and four
  // characters; nothing for shorter text or another beginning.
  static std::optional<MessageName> Parse(std::string_view text);
  // The four characters of a message file "WKUPhhmm.zvd", in place; nothing
  // for another name.
  static std::optional<std::string_view> TimeOfFile(std::string_view file);
  // Whether key is the message of wakeTime, compared in place.
  static bool KeyMatches(std::string_view key, std::string_view wakeTime);

  const std::string& Key() const { return key_; }  // "WKUP0700"
  std::string File() const;                        // "WKUP0700.zvd"
  std::string_view Time() const { return std::string_view(key_).substr(kPrefix.size()); }
  // 07:00 for WKUP0700; nothing when the four characters are not a time of day.
  std::optional<ClockTime> Clock() const { return ParseClockTime(Time()); }

  static constexpr std::string_view kPrefix = "WKUP";
  static constexpr std::string_view kSuffix = ".zvd";
  static constexpr std::size_t kTimeLength = 4;

 private:
  explicit MessageName(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// The time a message names as people read it: "07:00" for WKUP0700.zvd,
// its four characters when they are no time of day, "" for another name.
std::string MessageTimeText(std::string_view message);

// Fails unless name is a bare file name: not empty, no "/" and no "..".
// The one check of a message file name, given to the voice program or read
// from a call job.
void CheckMessageFileName(std::string_view name);

}  // namespace wkup
