#include "desk/call_history.h"

#include <filesystem>

#include "base/escape.h"
#include "base/small_file.h"

namespace wkup::desk {

namespace {

constexpr std::string_view kMessageStart = "WKUP";
constexpr std::string_view kMessageEnd = ".zvd";
constexpr std::size_t kMessageSize = 12;  // WKUPhhmm.zvd

bool Digits(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

std::string Key(std::string_view time, std::string_view number) {
  std::string key;
  key.reserve(time.size() + 1 + number.size());
  key += time;
  key += ' ';
  key += number;
  return key;
}

// Text of the log as a terminal may be shown it.
std::string Shown(std::string_view text) { return EscapeLogged(text); }

}  // namespace

void CallHistory::Read(std::string_view log) {
  while (!log.empty()) {
    std::size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "YYYY-MM-DD HH:MM:SS WKUPhhmm.zvd " then the number, up to " -- " or the end.
    if (line.size() < 20 + kMessageSize + 2 || !Digits(line.substr(0, 20), "9999-99-99 99:99:99 ")) continue;
    std::string_view message = line.substr(20, kMessageSize);
    if (message.substr(0, 4) != kMessageStart || message.substr(8) != kMessageEnd ||
        line[20 + kMessageSize] != ' ')
      continue;
    std::string_view rest = line.substr(20 + kMessageSize + 1);
    // A guest's name may close the line as -- "NAME" (its quotes escaped).
    std::size_t name = rest.rfind(" -- \"");
    if (name != std::string_view::npos && rest.size() > name + 5 && rest.back() == '"')
      rest = rest.substr(0, name);
    std::size_t event = rest.find(" -- ");
    std::string_view number = rest.substr(0, event);
    if (number.empty()) continue;
    LastCall& call = calls_[Key(message.substr(4, 4), number)];
    call.at = line.substr(0, 19);
    call.outcome = event == std::string_view::npos ? "logged" : Shown(rest.substr(event + 4));
  }
}

const LastCall* CallHistory::Of(const WakeupRecord& record) const {
  // The call run names the message by the stored time and hands on the
  // number as PhoneText gives it; the log escapes both.
  auto found = calls_.find(
      Key(EscapeText(std::string_view(record.WakeTime, sizeof record.WakeTime)), EscapeText(PhoneText(record))));
  return found == calls_.end() ? nullptr : &found->second;
}

CallHistory ReadCallHistory() {
  CallHistory history;
  for (const char* name : {kRotatedCallLogName, kCallLogName})
    if (std::filesystem::exists(name)) history.Read(ReadSmallFile(name, kLogFileBound));
  return history;
}

}  // namespace wkup::desk
