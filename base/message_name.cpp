#include "base/message_name.h"

#include <cstdio>

#include "base/escape.h"
#include "base/failure.h"
#include "base/text.h"

namespace wkup {

MessageName MessageName::OfWakeTime(std::string_view wakeTime) {
  return MessageName(std::string(kPrefix) + UpperAscii(wakeTime));
}

MessageName MessageName::At(ClockTime clock) {
  char time[16];
  std::snprintf(time, sizeof time, "%02d%02d", clock.hour % 100, clock.minute % 100);
  return MessageName(std::string(kPrefix) + time);
}

std::optional<MessageName> MessageName::Parse(std::string_view text) {
  if (text.size() < kPrefix.size() + kTimeLength || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  return MessageName(std::string(text.substr(0, kPrefix.size() + kTimeLength)));
}

std::optional<std::string_view> MessageName::TimeOfFile(std::string_view file) {
  if (file.size() != kPrefix.size() + kTimeLength + kSuffix.size() || file.substr(0, kPrefix.size()) != kPrefix ||
      file.substr(kPrefix.size() + kTimeLength) != kSuffix)
    return std::nullopt;
  return file.substr(kPrefix.size(), kTimeLength);
}

bool MessageName::KeyMatches(std::string_view key, std::string_view wakeTime) {
  if (key.size() != kPrefix.size() + wakeTime.size() || key.substr(0, kPrefix.size()) != kPrefix) return false;
  for (std::size_t i = 0; i < wakeTime.size(); ++i)
    if (UpperAscii(wakeTime[i]) != key[kPrefix.size() + i]) return false;
  return true;
}

std::string MessageName::File() const { return key_ + std::string(kSuffix); }

std::string MessageTimeText(std::string_view message) {
  std::optional<MessageName> name = MessageName::Parse(message);
  if (!name) return "";
  std::optional<ClockTime> clock = name->Clock();
  if (!clock) return std::string(name->Time());
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", clock->hour, clock->minute);
  return text;
}

void CheckMessageFileName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
    Fail(FailureKind::InvalidArgument, "refused message file name \"" + EscapeText(name) + "\"");
}

}  // namespace wkup
