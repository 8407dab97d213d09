#include "pms/settings.h"

#include <charconv>
#include <functional>

#include "base/config_file.h"
#include "base/dial_string.h"
#include "base/failure.h"
#include "base/text.h"
#include "records/order_plans.h"
#include "records/record.h"

namespace wkup::pms {

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A telephone number as the record's Phone field holds it.
bool IsTelephone(std::string_view number) {
  if (number.empty() || number.size() > sizeof(WakeupRecord::Phone) || !DialsSomething(number)) return false;
  for (char c : number)
    if (c < 33 || c > 126) return false;
  return true;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Compares two room numbers of digits by value.
int CompareNumbers(std::string_view a, std::string_view b) {
  std::size_t firstA = std::min(a.find_first_not_of('0'), a.size()),
              firstB = std::min(b.find_first_not_of('0'), b.size());
  a.remove_prefix(firstA);
  b.remove_prefix(firstB);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

class Parser {
 public:
  explicit Parser(const std::string& fileName) : fileName_(fileName) {}

  void Take(const SettingLine& line) {
    line_ = line.number;
    const std::string& key = line.key;
    const std::string& value = line.value;
    if (key.compare(0, 5, "room ") == 0) return TableLine(TrimLineBlanks(key.substr(5)), value);
    if (key.compare(0, 9, "language ") == 0) return LanguageLine(TrimLineBlanks(key.substr(9)), value);
    auto [first, isNew] = seen_.emplace(key, line.number);
    if (!isNew)
      Bad("\"" + key + "\" given twice (lines " + std::to_string(first->second) + " and " +
          std::to_string(line.number) + ")");
    if (key == "listen" || key == "connect") return Endpoint(key, value);
    if (key == "allow") return Allow(value);
    if (key == "telephone") return Telephone(value);
    if (key == "rooms") return Rooms(value);
    if (key == "charset") return SetCharset(value);
    if (key == "alive_seconds") return Number(value, 1, 3600, settings_.aliveSeconds, key);
    if (key == "answer_minutes") return Number(value, 1, 1440, settings_.answerMinutes, key);
    Bad("unknown key \"" + Shown(key) + "\"");
  }

  Settings Finish() {
    const bool listen = seen_.count("listen") != 0, connect = seen_.count("connect") != 0;
    if (listen == connect)
      Missing(listen ? "\"listen\" and \"connect\" are both given: the link is one or the other"
                     : "neither \"listen = ADDRESS:PORT\" nor \"connect = HOST:PORT\" is given");
    if (listen && settings_.allow.empty())
      Missing("\"listen\" needs \"allow\": the addresses of the PMS, which alone may connect");
    if (settings_.rule == TelephoneRule::Table && settings_.table.empty())
      Missing("\"telephone = table\" needs \"room ROOM = NUMBER\" lines");
    if (settings_.rule != TelephoneRule::Table && !settings_.table.empty())
      Missing("\"room ROOM = NUMBER\" lines need \"telephone = table\"");
    return settings_;
  }

 private:
  [[noreturn]] void Bad(const std::string& what) const { FailSettingAt(fileName_, line_, what); }
  [[noreturn]] void Missing(const std::string& what) const {
    Fail(FailureKind::InvalidArgument, fileName_ + ": " + what);
  }
  static std::string Shown(const std::string& text) {
    for (char c : text)
      if (c < 32 || c > 126) return "?";
    return text;
  }

  void Endpoint(const std::string& key, const std::string& value) {
    std::string why;
    std::optional<HostPort> where = ParseHostPort(value, why);
    if (!where) Bad("bad value for \"" + key + "\": " + why);
    if (key == "listen" && !IsNumericAddress(where->host))
      Bad("\"listen\" takes the address to listen on (an address of this machine), not a name");
    settings_.role = key == "listen" ? Role::Listen : Role::Connect;
    settings_.endpoint = *where;
  }

  void Allow(const std::string& value) {
    for (const std::string& word : Words(value)) {
      std::optional<AddressRange> range = ParseAddressRange(word);
      if (!range) Bad("bad value for \"allow\": \"" + Shown(word) + "\" is no address or ADDRESS/BITS");
      settings_.allow.push_back(*range);
      settings_.allowText.push_back(word);
    }
    if (settings_.allow.empty()) Bad("\"allow\" names no address");
  }

  void Telephone(const std::string& value) {
    std::vector<std::string> words = Words(value);
    if (words.size() == 1 && words[0] == "same") {
      settings_.rule = TelephoneRule::Same;
    } else if (words.size() == 1 && words[0] == "table") {
      settings_.rule = TelephoneRule::Table;
    } else if (words.size() == 2 && words[0] == "prefix" && IsTelephone(words[1])) {
      settings_.rule = TelephoneRule::Prefix;
      settings_.prefix = words[1];
    } else {
      Bad("bad value for \"telephone\" (same, prefix DIGITS or table)");
    }
  }

  void TableLine(const std::string& room, const std::string& number) {
    if (!IsRoomNumber(room)) Bad("\"room " + Shown(room) + "\": a room is 1 to 10 letters, digits, - or .");
    if (!IsTelephone(number))
      Bad("room " + room + ": \"" + Shown(number) + "\" is no telephone number (up to 14 characters)");
    if (!settings_.table.emplace(room, number).second) Bad("room " + room + " given twice");
  }

  void LanguageLine(const std::string& code, const std::string& ours) {
    if (code.empty() || code.size() > 4 || Shown(code) != code)
      Bad("\"language " + Shown(code) + "\": no PMS code");
    std::optional<std::string> language = LanguageCode(ours);
    if (!language)
      Bad("language " + code + ": \"" + Shown(ours) + "\" is no language code (en, de ...)");
    settings_.languages[code] = *language;
  }

  void Rooms(const std::string& value) {
    for (const std::string& word : Words(value)) {
      std::size_t dash = word.find('-');
      if (dash != std::string::npos && AllDigits(word.substr(0, dash)) && AllDigits(word.substr(dash + 1))) {
        RoomSpan span{word.substr(0, dash), word.substr(dash + 1)};
        if (CompareNumbers(span.low, span.high) > 0) Bad("rooms: " + word + " ends before it starts");
        settings_.rooms.push_back(span);
      } else if (IsRoomNumber(word)) {
        settings_.rooms.push_back({word, ""});
      } else {
        Bad("rooms: \"" + Shown(word) + "\" is no room and no range LOW-HIGH");
      }
    }
    if (settings_.rooms.empty()) Bad("\"rooms\" names no room");
  }

  void SetCharset(const std::string& value) {
    std::optional<Charset> charset = CharsetNamed(value);
    if (!charset) Bad("bad value for \"charset\" (utf-8, cp437, latin1 or cp1252)");
    settings_.charset = *charset;
  }

  void Number(const std::string& value, int low, int high, int& out, const std::string& key) {
    int number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < low ||
        number > high)
      Bad("bad value for \"" + key + "\" (a whole number from " + std::to_string(low) + " to " +
          std::to_string(high) + ")");
    out = number;
  }

  const std::string& fileName_;
  int line_ = 0;
  std::map<std::string, int> seen_;
  Settings settings_;
};

bool InRooms(const Settings& settings, std::string_view room) {
  if (settings.rooms.empty()) return true;
  for (const RoomSpan& span : settings.rooms) {
    if (span.high.empty()) {
      if (room == span.low) return true;
    } else if (AllDigits(room) && CompareNumbers(room, span.low) >= 0 && CompareNumbers(room, span.high) <= 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

Settings ParseSettings(std::string_view text, const std::string& fileName) {
  Parser parser(fileName);
  for (const SettingLine& line : SettingLines(text, fileName)) parser.Take(line);
  return parser.Finish();
}

Settings LoadSettings(const std::filesystem::path& dataDir) {
  std::filesystem::path path = dataDir / kSettingsName;
  std::optional<std::string> text = ReadTrustedSettings(path);
  if (!text) Fail(FailureKind::FileNotFound, "cannot read " + path.string() + ": there is none (see wkup-pms(8))");
  return ParseSettings(*text, path.string());
}

RoomTelephone TelephoneOf(const Settings& settings, std::string_view room) {
  RoomTelephone result;
  if (!IsRoomNumber(room)) {
    result.refusal = RoomRefusal::Unknown;
    return result;
  }
  switch (settings.rule) {
    case TelephoneRule::Same: result.telephone = std::string(room); break;
    case TelephoneRule::Prefix: result.telephone = settings.prefix + std::string(room); break;
    case TelephoneRule::Table:
      if (auto entry = settings.table.find(std::string(room)); entry != settings.table.end())
        result.telephone = entry->second;
      break;
  }
  if (!IsTelephone(result.telephone)) {
    result = {RoomRefusal::Unknown, ""};
  } else if (!InRooms(settings, room)) {
    result = {RoomRefusal::NotAllowed, ""};
  }
  return result;
}

bool PeerAllowed(const Settings& settings, const sockaddr_storage& peer) {
  if (settings.allow.empty()) return settings.role == Role::Connect;
  for (const AddressRange& range : settings.allow)
    if (InRange(range, peer)) return true;
  return false;
}

std::optional<std::string> LanguageOf(const Settings& settings, std::string_view code) {
  if (auto mapped = settings.languages.find(std::string(code)); mapped != settings.languages.end())
    return mapped->second;
  return LanguageCode(code);
}

}  // namespace wkup::pms
