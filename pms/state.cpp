#include "pms/state.h"

#include <charconv>
#include <map>
#include <optional>

#include "base/escape.h"
#include "base/failure.h"
#include "base/service_dir.h"
#include "pms/values.h"

namespace wkup::pms {

namespace {

// The key=value words of a line after its first word.
class Line {
 public:
  Line(std::string_view text, const std::string& name, int number) : name_(name), number_(number) {
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = std::min(text.find(' ', at), text.size());
      std::string_view word = text.substr(at, end - at);
      at = end + 1;
      if (word.empty()) continue;
      if (words_ == 0) {
        kind_ = word;
      } else if (kind_ == "next" || kind_ == "acknowledged") {
        only_ = word;
      } else {
        std::size_t equals = word.find('=');
        std::optional<std::string> value =
            equals == std::string_view::npos ? std::nullopt : PercentDecode(word.substr(equals + 1));
        if (!value || !values_.emplace(std::string(word.substr(0, equals)), *value).second) Bad();
      }
      ++words_;
    }
  }

  const std::string& Kind() const { return kind_; }
  // The number of a line of one (next, acknowledged).
  uint64_t Only() const {
    if (words_ != 2) Bad();
    return Number(only_);
  }
  std::string Text(const char* key) const {
    auto value = values_.find(key);
    if (value == values_.end()) Bad();
    return value->second;
  }
  uint64_t Whole(const char* key) const { return Number(Text(key)); }
  CivilDate Date(const char* key) const {
    std::optional<CivilDate> date = ParseIsoDate(Text(key));
    if (!date) Bad();
    return *date;
  }
  ClockTime Time(const char* key) const {
    std::optional<ClockTime> time = ParseClockTime(Text(key));
    if (!time) Bad();
    return *time;
  }
  Record Body(const char* key) const {
    Decoded decoded = DecodeBody(Text(key));
    if (!decoded.record) Bad();
    return *decoded.record;
  }
  [[noreturn]] void Bad() const {
    Fail(FailureKind::ReadFailure, name_ + ":" + std::to_string(number_) + ": not a line of wkup-pms's state");
  }

 private:
  uint64_t Number(std::string_view text) const {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) Bad();
    return value;
  }
  const std::string& name_;
  int number_;
  int words_ = 0;
  std::string kind_;
  std::string only_;
  std::map<std::string, std::string> values_;
};

std::filesystem::path StatePath(const std::filesystem::path& dataDir) { return ServiceDir(dataDir) / kStateName; }

}  // namespace

uint64_t State::Queue(Record answer) {
  answers.push_back({next, std::move(answer)});
  return next++;
}

void State::Acknowledge(uint64_t id) {
  if (id <= acknowledged) return;
  acknowledged = id;
  while (!answers.empty() && answers.front().id <= id) answers.pop_front();
}

std::string StateText(const State& state) {
  std::string text = "next " + std::to_string(state.next) + "\n";
  text += "acknowledged " + std::to_string(state.acknowledged) + "\n";
  text += "log inode=" + std::to_string(state.log.inode) + " offset=" + std::to_string(state.log.offset) + "\n";
  for (const auto& [room, guest] : state.guests)
    text += "guest room=" + PercentEncode(room) + " name=" + PercentEncode(guest.name) +
            " language=" + PercentEncode(guest.language) + " arrival=" + PercentEncode(guest.arrival) +
            " departure=" + PercentEncode(guest.departure) + "\n";
  for (const WakeUp& wakeUp : state.wakeUps)
    text += "wakeup room=" + PercentEncode(wakeUp.room) + " date=" + IsoDateText(wakeUp.date) +
            " time=" + WakeTimeText(wakeUp.time) + " da=" + PercentEncode(wakeUp.dateField) +
            " ti=" + PercentEncode(wakeUp.timeField) + " telephone=" + PercentEncode(wakeUp.telephone) +
            " busy=" + (wakeUp.busy ? "1" : "0") + "\n";
  for (const Answer& answer : state.answers)
    text +=
        "answer id=" + std::to_string(answer.id) + " record=" + PercentEncode(EncodeBody(answer.record)) + "\n";
  return text;
}

State ParseState(std::string_view text, const std::string& name) {
  State state;
  int number = 0;
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    Line line(raw, name, number);
    const std::string& kind = line.Kind();
    if (kind == "next") {
      state.next = line.Only();
    } else if (kind == "acknowledged") {
      state.acknowledged = line.Only();
    } else if (kind == "log") {
      state.log = {line.Whole("inode"), line.Whole("offset")};
    } else if (kind == "guest") {
      state.guests[line.Text("room")] = {line.Text("name"), line.Text("language"), line.Text("arrival"),
                                         line.Text("departure")};
    } else if (kind == "wakeup") {
      state.wakeUps.push_back({line.Text("room"), line.Date("date"), line.Time("time"), line.Text("da"),
                               line.Text("ti"), line.Text("telephone"), line.Text("busy") == "1"});
    } else if (kind == "answer") {
      Answer answer{line.Whole("id"), line.Body("record")};
      if (answer.id <= state.acknowledged || answer.id >= state.next ||
          (!state.answers.empty() && answer.id <= state.answers.back().id))
        line.Bad();
      state.answers.push_back(std::move(answer));
    } else {
      line.Bad();
    }
  }
  if (state.next <= state.acknowledged)
    Fail(FailureKind::ReadFailure, name + ": the next answer's number is not above the last acknowledged");
  return state;
}

State LoadState(const std::filesystem::path& dataDir) {
  std::filesystem::path path = StatePath(dataDir);
  std::optional<std::string> text = ReadServiceFile(path);
  if (!text) return {};
  return ParseState(*text, path.string());
}

void SaveState(const std::filesystem::path& dataDir, const State& state) {
  MakeServiceDir(dataDir);
  WriteServiceFile(StatePath(dataDir), StateText(state));
}

}  // namespace wkup::pms
