#include "desk/todays_calls.h"

#include <algorithm>
#include <optional>

#include "base/call_line.h"
#include "base/local_time.h"
#include "base/message_name.h"
#include "records/order_plans.h"
#include "voice/due_calls.h"

namespace wkup::desk {

namespace {

constexpr std::string_view kAsterisk = "handed to Asterisk";

// The final outcome's first words: "answered", "not answered", "missed", ...
std::string OutcomeKind(std::string_view event) {
  std::size_t end = std::min(event.find(" ("), event.find(" after "));
  return std::string(event.substr(0, end));
}

// What the line says became of its call; "" for a line on the way.
std::string KindOf(const CallLine& line) {
  if (std::optional<std::string_view> final = line.FinalEvent()) return OutcomeKind(*final);
  if (line.event.empty()) return "logged";  // the log backend's one line a call
  if (line.event.substr(0, kAsterisk.size()) == kAsterisk) return std::string(kAsterisk);
  return "";
}

int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The day of the line's call; nothing for a line whose time is no moment.
std::optional<CivilDate> CallDayOf(const CallLine& line) {
  std::optional<CivilDate> date = ParseIsoDate(line.at.substr(0, 10));
  if (!date) return std::nullopt;
  if (!MessageName::TimeOfFile(line.message)) return date;
  std::time_t at = LocalMoment(*date, Number(line.at.substr(11, 2)), Number(line.at.substr(14, 2))) +
                   Number(line.at.substr(17, 2));
  return MessageCallDay(line.message, at);
}

}  // namespace

bool WokeNobody(const std::string& kind) {
  return kind == "missed" || kind == "failed" || kind == "not answered" || kind == "not acknowledged";
}

bool Placed(const std::string& kind) {
  return kind == "answered" || kind == "acknowledged" || kind == "logged" || kind == kAsterisk;
}

CallsOfDay ReadCallsOfDay(std::string_view log, CivilDate day) {
  CallsOfDay calls;
  // Lines dated more than a day away from day are of no call of it.
  const std::string first = IsoDateText(AddDays(day, -1)), last = IsoDateText(AddDays(day, 1));
  while (!log.empty()) {
    std::size_t end = std::min(log.find('\n'), log.size());
    std::optional<CallLine> line = ParseCallLine(log.substr(0, end));
    log.remove_prefix(std::min(end + 1, log.size()));
    if (!line) continue;
    const std::string_view date = line->at.substr(0, 10);
    const std::string name = voice::CallName(UnescapedField(line->message), UnescapedField(line->number));
    if (date < first) {
      if (!line->name.empty()) calls.earlier.emplace(name, line->name);
      continue;
    }
    if (date > last) continue;
    std::optional<CivilDate> of = CallDayOf(*line);
    if (!of || *of > day) continue;
    std::string kind = KindOf(*line);
    if (*of < day) {
      if (!line->name.empty()) calls.earlier.emplace(name, line->name);
      if (!kind.empty() && *of == AddDays(day, -1))
        calls.dayBefore[name] = LoggedCall{kind, std::string(line->at), std::string(line->event)};
      continue;
    }
    if (!kind.empty()) calls.ended[name] = LoggedCall{kind, std::string(line->at), std::string(line->event)};
  }
  return calls;
}

}  // namespace wkup::desk
