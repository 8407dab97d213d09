#include "desk/call_history.h"

#include "base/escape.h"

namespace wkup::desk {

namespace {

bool Digits(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

void ReadLine(std::string_view line, std::map<std::string, LastCall>& calls) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // "YYYY-MM-DD HH:MM:SS " then the message, which holds no blank.
  if (line.size() < 21 || !Digits(line.substr(0, 20), "9999-99-99 99:99:99 ")) return;
  std::size_t numberAt = line.find(' ', 20);
  if (numberAt == std::string_view::npos || numberAt == 20) return;
  std::string_view rest = line.substr(numberAt + 1);
  // A guest's name may close the line as -- "NAME" (its quotes escaped).
  std::size_t name = rest.rfind(" -- \"");
  if (name != std::string_view::npos && rest.size() > name + 5 && rest.back() == '"') rest = rest.substr(0, name);
  std::size_t event = rest.find(" -- ");
  std::string number(rest.substr(0, event));
  LastCall call{std::string(line.substr(0, 19)), "logged"};
  if (event != std::string_view::npos)
    call.outcome = EscapeLogged(rest.substr(event + 4));  // raw bytes planted in the log
  if (!number.empty()) calls[number] = call;
}

}  // namespace

std::map<std::string, LastCall> LastCalls(std::string_view log) {
  std::map<std::string, LastCall> calls;
  while (!log.empty()) {
    std::size_t end = log.find('\n');
    ReadLine(log.substr(0, end), calls);
    if (end == std::string_view::npos) break;
    log.remove_prefix(end + 1);
  }
  return calls;
}

std::string LoggedNumber(std::string_view phone) { return EscapeText(phone); }

}  // namespace wkup::desk
