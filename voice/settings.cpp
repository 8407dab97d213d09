#include "voice/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "base/failure.h"
#include "base/small_file.h"
#include "base/text.h"
#include "base/trusted_path.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

struct Line {
  const std::string& file;
  int number;
};

[[noreturn]] void FailAt(const Line& at, const std::string& what) {
  Fail(FailureKind::InvalidArgument, at.file + ":" + std::to_string(at.number) + ": " + what);
}

[[noreturn]] void BadValue(const Line& at, const std::string& key, const std::string& expected) {
  FailAt(at, "bad value for \"" + key + "\" (" + expected + ")");
}

bool AllOf(const std::string& value, const std::function<bool(unsigned char)>& ok) {
  for (unsigned char c : value)
    if (!ok(c)) return false;
  return true;
}

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsPrintable(unsigned char c) { return c >= 32 && c != 127; }

bool IsUriChar(unsigned char c) { return c > 32 && c < 127 && c != '<' && c != '>' && c != '"' && c != '\\'; }

bool IsAnyOf(unsigned char c, const char* extra) {
  for (const char* p = extra; *p; ++p)
    if (c == static_cast<unsigned char>(*p)) return true;
  return false;
}

bool IsPasswordChar(unsigned char c) { return IsUriChar(c) && !IsAnyOf(c, ";,"); }
constexpr const char* kPasswordChars = "printable characters without blanks, quotes, backslashes, ; , < or >";

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool IsSipAddress(const std::string& value) {
  return (StartsWith(value, "sip:") || StartsWith(value, "sips:")) && AllOf(value, IsUriChar);
}

bool HoldsNumberOnce(const std::string& value) {
  size_t at = value.find("{number}");
  return at != std::string::npos && value.find("{number}", at + 1) == std::string::npos;
}

int WholeNumber(const Line& at, const std::string& key, const std::string& value, int low, int high) {
  int number = 0;
  auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || err != std::errc() || end != value.data() + value.size() || number < low || number > high)
    BadValue(at, key, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return number;
}

using Setter = std::function<void(Settings&, const Line&, const std::string& key, const std::string& value,
                                  const fs::path& ownDir)>;

Setter Number(int Settings::*field, int low, int high) {
  return [=](Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path&) {
    s.*field = WholeNumber(at, key, value, low, high);
  };
}

Setter Text(std::string Settings::*field, std::function<bool(const std::string&)> ok,
            const std::string& expected) {
  return [=](Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path&) {
    if (!ok(value)) BadValue(at, key, expected);
    s.*field = value;
  };
}

Setter Directory(fs::path Settings::*field, const char* expected = "a directory") {
  return
      [=](Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path& ownDir) {
        if (value.empty() || !AllOf(value, IsPrintable)) BadValue(at, key, expected);
        std::string dir = value;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();  // "outgoing/" is "outgoing"
        s.*field = ownDir / dir;                                     // an absolute value replaces ownDir
      };
}

Setter YesNo(bool Settings::*field) {
  return [=](Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path&) {
    if (value != "yes" && value != "no") BadValue(at, key, "yes or no");
    s.*field = value == "yes";
  };
}

// Words split at blanks; a word in double quotes may hold blanks.
std::vector<std::string> SplitWords(const Line& at, const std::string& key, const std::string& value) {
  std::vector<std::string> words;
  for (size_t i = 0; i < value.size();) {
    if (value[i] == ' ' || value[i] == '\t') {
      ++i;
    } else if (value[i] == '"') {
      size_t end = value.find('"', i + 1);
      if (end == std::string::npos) BadValue(at, key, "a program and its arguments; a quote left open");
      words.push_back(value.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = value.find_first_of(" \t\"", i);
      if (end == std::string::npos) end = value.size();
      words.push_back(value.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Room numbers: "100-199" (a range of numbers as long as its ends), "555010*"
// (a prefix) or "5550101", separated by blanks.
void SetRoomNumbers(Settings& s, const Line& at, const std::string& key, const std::string& value,
                    const fs::path&) {
  std::vector<std::string> words = SplitWords(at, key, value);
  for (const std::string& word : words) {
    size_t dash = word.find('-');
    bool ok = dash != std::string::npos
                  ? IsDigits(word.substr(0, dash)) && IsDigits(word.substr(dash + 1)) &&
                        dash == word.size() - dash - 1 && word.substr(0, dash) <= word.substr(dash + 1)
                  : IsDigits(word.back() == '*' ? word.substr(0, word.size() - 1) : word);
    if (!ok || word.size() > 29) BadValue(at, key, "room numbers such as 100-199 555010* 5550101");
  }
  s.selfServiceNumbers = words;
}

void SetEscalate(Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path&) {
  std::vector<std::string> words = SplitWords(at, key, value);
  for (const std::string& word : words)
    if (word.empty() || word.size() > 32 ||
        !AllOf(word, [](unsigned char c) { return (c >= '0' && c <= '9') || IsAnyOf(c, "+-*#"); }))
      BadValue(at, key, "telephone numbers separated by blanks");
  s.escalate = words;
}

void SetOnMissed(Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path&) {
  if (!AllOf(value, IsPrintable)) BadValue(at, key, "a program and its arguments");
  s.onMissed = SplitWords(at, key, value);
}

void SetBackend(Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path&) {
  std::optional<CallBackend> backend = BackendNamed(value);
  if (!backend) BadValue(at, key, BackendChoices());
  s.backend = *backend;
}

const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"backend", SetBackend},
      {"messages", Directory(&Settings::messages)},
      {"message_text",
       Text(
           &Settings::messageText, [](const std::string& v) { return !v.empty() && AllOf(v, IsPrintable); },
           "a text to speak")},
      {"voice", Text(
                    &Settings::voice,
                    [](const std::string& v) {
                      return !v.empty() &&
                             AllOf(v, [](unsigned char c) { return IsAlnum(c) || IsAnyOf(c, "+-_"); });
                    },
                    "an espeak-ng voice name")},
      {"sip_uri", Text(
                      &Settings::sipUri,
                      [](const std::string& v) { return v.empty() || (IsSipAddress(v) && HoldsNumberOnce(v)); },
                      "a sip: or sips: URI holding {number} once")},
      {"acknowledge", YesNo(&Settings::acknowledge)},
      {"acknowledge_text",
       Text(
           &Settings::acknowledgeText, [](const std::string& v) { return !v.empty() && AllOf(v, IsPrintable); },
           "a text to speak")},
      {"ring_seconds", Number(&Settings::ringSeconds, 1, 600)},
      {"plays", Number(&Settings::plays, 1, 20)},
      {"caller_name", Text(
                          &Settings::callerName,
                          [](const std::string& v) {
                            return v.size() <= 64 && AllOf(v, [](unsigned char c) {
                                     return IsPrintable(c) && !IsAnyOf(c, "\"\\<>");
                                   });
                          },
                          "up to 64 characters without quotes, backslashes or angle brackets")},
      {"caller_number", Text(
                            &Settings::callerNumber,
                            [](const std::string& v) {
                              return v.size() <= 32 &&
                                     AllOf(v, [](unsigned char c) { return IsAlnum(c) || c == '+'; });
                            },
                            "up to 32 digits, letters or +")},
      {"retries", Number(&Settings::retries, 0, 20)},
      {"retry_seconds", Number(&Settings::retrySeconds, 1, 86400)},
      {"spool", Directory(&Settings::spool)},
      {"channel",
       Text(
           &Settings::channel, [](const std::string& v) { return AllOf(v, IsUriChar) && HoldsNumberOnce(v); },
           "an Asterisk channel holding {number} once, without blanks")},
      {"account", Text(
                      &Settings::account, [](const std::string& v) { return v.empty() || IsSipAddress(v); },
                      "a sip: address such as sip:user@example.net")},
      {"auth_user", Text(
                        &Settings::authUser,
                        [](const std::string& v) {
                          return v.size() <= 128 &&
                                 AllOf(v, [](unsigned char c) { return IsUriChar(c) && !IsAnyOf(c, ";,"); });
                        },
                        "up to 128 printable characters without blanks, quotes, backslashes, ; , < or >")},
      {"registrar", Text(
                        &Settings::registrar, [](const std::string& v) { return v.empty() || IsSipAddress(v); },
                        "a sip: address such as sip:example.net")},
      {"password",
       Text(
           &Settings::password, [](const std::string& v) { return AllOf(v, IsPasswordChar); }, kPasswordChars)},
      {"password_file",
       [](Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path& ownDir) {
         if (!value.empty()) Directory(&Settings::passwordFile, "a file name")(s, at, key, value, ownDir);
       }},
      {"interface", Text(
                        &Settings::interface,
                        [](const std::string& v) {
                          return AllOf(v, [](unsigned char c) { return IsAlnum(c) || IsAnyOf(c, ".:-_"); });
                        },
                        "a network interface name or address")},
      {"channels", Number(&Settings::channels, 1, 100)},
      {"late_minutes", Number(&Settings::lateMinutes, 0, 1440)},
      {"on_missed", SetOnMissed},
      {"snooze_minutes", Number(&Settings::snoozeMinutes, 0, 120)},
      {"snooze_limit", Number(&Settings::snoozeLimit, 1, 10)},
      {"escalate", SetEscalate},
      {"escalate_rounds", Number(&Settings::escalateRounds, 1, 10)},
      {"self_service", YesNo(&Settings::selfService)},
      {"self_service_numbers", SetRoomNumbers},
  };
  return setters;
}

// Keys that earlier installed files hold and that no longer set anything:
// read and passed over, since an upgrade never rewrites zfax.conf.
bool Obsolete(const std::string& key) { return key == "snooze_unit_seconds"; }

// Applies one "key = value" line and returns its key.
std::string ApplyLine(Settings& settings, const Line& at, const std::string& text, const fs::path& ownDir) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) FailAt(at, "expected \"key = value\"");
  std::string key = TrimLineBlanks(text.substr(0, equals));
  if (Obsolete(key)) return key;
  auto setter = Setters().find(key);
  if (setter == Setters().end()) {
    std::string shown = AllOf(key, [](unsigned char c) { return c >= 32 && c < 127; }) ? key : "?";
    FailAt(at, "unknown key \"" + shown + "\"");
  }
  setter->second(settings, at, key, TrimLineBlanks(text.substr(equals + 1)), ownDir);
  return key;
}

void CheckComplete(const Settings& settings, const std::string& fileName, std::map<std::string, int>& lineOf) {
  if (settings.backend == CallBackend::Sip && settings.sipUri.empty())
    FailAt({fileName, lineOf["backend"]}, "\"sip_uri\" is needed for the sip backend");
  const std::pair<const char*, const std::string*> needAccount[] = {
      {"password", &settings.password}, {"auth_user", &settings.authUser}, {"registrar", &settings.registrar}};
  if (settings.selfService && settings.selfServiceNumbers.empty())
    FailAt({fileName, lineOf["self_service"]}, "\"self_service\" needs \"self_service_numbers\"");
  if (settings.selfService && (settings.backend != CallBackend::Sip || settings.registrar.empty()))
    FailAt({fileName, lineOf["self_service"]}, "\"self_service\" needs the sip backend with a \"registrar\"");
  for (const auto& [key, value] : needAccount)
    if (!value->empty() && settings.account.empty())
      FailAt({fileName, lineOf[key]}, std::string("\"") + key + "\" needs an \"account\"");
  if (!settings.passwordFile.empty() && settings.account.empty())
    FailAt({fileName, lineOf["password_file"]}, "\"password_file\" needs an \"account\"");
  if (!settings.passwordFile.empty() && !settings.password.empty())
    FailAt({fileName, lineOf["password_file"]}, "\"password\" and \"password_file\" are both given");
}

// Reads path whole into text after check passed on the open file; false
// when it is missing.
bool ReadTrusted(const fs::path& path, void (*check)(int, const fs::path&), std::string& text) {
  int fd = TryOpenSmallFile(path, {O_RDONLY, 0});
  if (fd < 0 && errno == ENOENT) return false;
  if (fd < 0) fd = OpenSmallFile(path, {O_RDONLY, 0});  // fails with the reason
  try {
    check(fd, path);
  } catch (...) {
    close(fd);
    throw;
  }
  text = ReadOpenSmallFile(fd, path);
  return true;
}

}  // namespace

Settings DefaultSettings(const fs::path& ownDir) {
  Settings settings;
  settings.messages = ownDir;
  return settings;
}

Settings ParseSettings(const std::string& text, const std::string& fileName, const fs::path& ownDir) {
  Settings settings = DefaultSettings(ownDir);
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  std::map<std::string, int> lineOf;
  while (std::getline(lines, raw)) {
    ++number;
    if (number == 1 && StartsWith(raw, "\xEF\xBB\xBF")) raw.erase(0, 3);  // a UTF-8 byte-order mark
    std::string line = TrimLineBlanks(raw);
    if (line.empty() || line[0] == '#') continue;
    std::string key = ApplyLine(settings, {fileName, number}, line, ownDir);
    auto [first, isNew] = lineOf.emplace(key, number);
    if (!isNew)
      FailAt({fileName, number}, "\"" + key + "\" given twice (lines " + std::to_string(first->second) + " and " +
                                     std::to_string(number) + ")");
  }
  CheckComplete(settings, fileName, lineOf);
  return settings;
}

Settings LoadSettings(const fs::path& ownDir) {
  fs::path path = ownDir / "zfax.conf";
  // The settings name programs (on_missed) and directories this user
  // writes: only a file nobody else could have written is read.
  std::string text;
  if (!ReadTrusted(path, CheckTrustedOpenFile, text)) {
    CheckTrusted(path);  // its directory: nobody else may put one there
    return DefaultSettings(ownDir);
  }
  return ParseSettings(text, path.string(), ownDir);
}

Settings LoadDialerSettings(const fs::path& ownDir) {
  Settings settings = LoadSettings(ownDir);
  if (settings.passwordFile.empty()) return settings;
  const fs::path& path = settings.passwordFile;
  std::string text;
  if (!ReadTrusted(path, CheckSecretFile, text)) FailErrno("cannot open the password file " + path.string());
  // One line; its line end is not part of the password.
  std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos)
    Fail(FailureKind::InvalidArgument, path.string() + ": the password file holds more than one line");
  std::string password = text.substr(0, end);
  if (password.empty() || !AllOf(password, IsPasswordChar))
    Fail(FailureKind::InvalidArgument, path.string() + ": the password must be " + kPasswordChars);
  settings.password = password;
  return settings;
}

std::vector<std::string> SettingKeys() {
  std::vector<std::string> keys;
  for (const auto& [key, setter] : Setters()) keys.push_back(key);
  return keys;
}

std::time_t LatestOnTime(const Settings& settings) {
  return (static_cast<std::time_t>(settings.lateMinutes) + 1) * 60 - 1;
}

bool PastLateMinutes(const Settings& settings, std::time_t lateBy) { return lateBy > LatestOnTime(settings); }

}  // namespace wkup::voice
