#include "voice/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "base/config_file.h"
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

[[noreturn]] void FailAt(const Line& at, const std::string& what) { FailSettingAt(at.file, at.number, what); }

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

bool IsSpeakable(const std::string& v) { return !v.empty() && AllOf(v, IsPrintable); }
constexpr const char* kSpeakable = "a text to speak";

bool IsVoiceName(const std::string& v) {
  return !v.empty() && AllOf(v, [](unsigned char c) { return IsAlnum(c) || IsAnyOf(c, "+-_"); });
}
constexpr const char* kVoiceName = "an espeak-ng voice name";
constexpr const char* kLanguageCode = "a language code such as fr or pt-br";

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

// Room numbers of a length each: "100-199" (numbers as long as its ends),
// "1**" (a * for each digit: 100 to 199), "5550101". A pattern that leaves
// the length open ("1*" in the older sense of a prefix) is refused with
// the reason: it would let a caller of any length in.
void SetRoomNumbers(Settings& s, const Line& at, const std::string& key, const std::string& value,
                    const fs::path&) {
  std::vector<std::string> words = SplitWords(at, key, value);
  for (const std::string& word : words) {
    if (std::optional<std::string> why = RoomPatternProblem(word))
      FailAt(at, "bad value for \"" + key + "\" (" + *why + ")");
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

// One of a few words, each naming a value of field.
template <typename Value>
Setter Choice(Value Settings::*field, std::vector<std::pair<std::string, Value>> names, std::string expected) {
  return [=](Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path&) {
    for (const auto& [name, choice] : names)
      if (value == name) {
        s.*field = choice;
        return;
      }
    BadValue(at, key, expected);
  };
}

// A file name, relative to zfax's own directory; empty: none.
Setter OptionalFile(fs::path Settings::*field) {
  return [=](Settings& s, const Line& at, const std::string& key, const std::string& value, const fs::path& ownDir) {
    (s.*field).clear();
    if (!value.empty()) Directory(field, "a file name")(s, at, key, value, ownDir);
  };
}

const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"backend", SetBackend},
      {"messages", Directory(&Settings::messages)},
      {"message_text", Text(&Settings::messageText, IsSpeakable, kSpeakable)},
      {"snooze_text", Text(&Settings::snoozeText, IsSpeakable, kSpeakable)},
      {"language", Text(&Settings::language, IsLanguageCode, kLanguageCode)},
      {"voice", Text(&Settings::voice, IsVoiceName, kVoiceName)},
      {"sip_uri", Text(
                      &Settings::sipUri,
                      [](const std::string& v) { return v.empty() || (IsSipAddress(v) && HoldsNumberOnce(v)); },
                      "a sip: or sips: URI holding {number} once")},
      {"acknowledge", YesNo(&Settings::acknowledge)},
      {"acknowledge_text", Text(&Settings::acknowledgeText, IsSpeakable, kSpeakable)},
      {"key_wait_seconds", Number(&Settings::keyWaitSeconds, 1, 30)},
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
      {"password_file", OptionalFile(&Settings::passwordFile)},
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
      {"escalate_retry_seconds", Number(&Settings::escalateRetrySeconds, 1, 600)},
      {"self_service", YesNo(&Settings::selfService)},
      {"self_service_numbers", SetRoomNumbers},
      {"self_service_channels", Number(&Settings::selfServiceChannels, 1, 100)},
      {"self_service_identity",
       Choice(&Settings::selfServiceIdentity, {{"from", CallerIdentity::From}, {"asserted", CallerIdentity::Asserted}},
              "from or asserted")},
      {"self_service_orders",
       Choice(&Settings::selfServiceOrders, {{"once", PhoneOrderDays::Once}, {"daily", PhoneOrderDays::Daily}},
              "once or daily")},
      {"transport", Choice(&Settings::transport, {{"udp", SipTransport::Udp}, {"tls", SipTransport::Tls}}, "udp or tls")},
      {"tls_ca", OptionalFile(&Settings::tlsCa)},
      {"tls_certificate", OptionalFile(&Settings::tlsCertificate)},
      {"tls_key", OptionalFile(&Settings::tlsKey)},
      {"media_encryption",
       Choice(&Settings::mediaEncryption,
              {{"srtp", MediaEncryption::Srtp}, {"optional", MediaEncryption::Optional}, {"none", MediaEncryption::None}},
              "srtp, optional or none")},
  };
  return setters;
}

// A text of another language ("message_text.fr = ..."): the key of
// kLanguageKeys, a dot and a language code. Returns false for any other key.
bool SetLanguageText(Settings& s, const Line& at, const std::string& key, const std::string& value) {
  size_t dot = key.find('.');
  if (dot == std::string::npos || !IsLanguageCode(key.substr(dot + 1))) return false;
  const std::string base = key.substr(0, dot);
  const std::pair<const char*, std::string LanguageTexts::*> fields[] = {
      {"voice", &LanguageTexts::voice},
      {"message_text", &LanguageTexts::messageText},
      {"acknowledge_text", &LanguageTexts::acknowledgeText},
      {"snooze_text", &LanguageTexts::snoozeText}};
  for (const auto& [name, field] : fields) {
    if (base != name) continue;
    bool voice = base == "voice";
    if (!(voice ? IsVoiceName(value) : IsSpeakable(value))) BadValue(at, key, voice ? kVoiceName : kSpeakable);
    s.languages[key.substr(dot + 1)].*field = value;
    return true;
  }
  return false;
}

// Keys that earlier installed files hold and that no longer set anything:
// read and passed over, since an upgrade never rewrites zfax.conf.
bool Obsolete(const std::string& key) { return key == "snooze_unit_seconds"; }

// Applies one "key = value" line.
void ApplyLine(Settings& settings, const Line& at, const std::string& key, const std::string& value,
               const fs::path& ownDir) {
  if (Obsolete(key)) return;
  auto setter = Setters().find(key);
  if (setter != Setters().end()) {
    setter->second(settings, at, key, value, ownDir);
  } else if (!SetLanguageText(settings, at, key, value)) {
    std::string shown = AllOf(key, [](unsigned char c) { return c >= 32 && c < 127; }) ? key : "?";
    FailAt(at, "unknown key \"" + shown + "\"");
  }
}

// The texts of one more language: each one a call of that language says
// (English has the built-in ones); never the language of the keys without
// a code.
void CheckLanguage(const Settings& settings, const std::string& code, const LanguageTexts& texts,
                   const std::string& fileName, std::map<std::string, int>& lineOf) {
  int line = 0;
  for (const char* base : kLanguageKeys) {
    auto found = lineOf.find(std::string(base) + "." + code);
    if (found != lineOf.end() && (line == 0 || found->second < line)) line = found->second;
  }
  if (code == settings.language)
    FailAt({fileName, line}, "\"" + code + "\" is the language of the keys without a code (\"language\")");
  if (code == "en") return;
  const std::pair<bool, const char*> needed[] = {
      {texts.messageText.empty(), "message_text"},
      {settings.acknowledge && texts.acknowledgeText.empty(), "acknowledge_text"},
      {settings.snoozeMinutes > 0 && texts.snoozeText.empty(), "snooze_text"}};
  for (const auto& [missing, base] : needed)
    if (missing) FailAt({fileName, line}, "language \"" + code + "\" needs \"" + base + "." + code + "\"");
}

// The TLS keys: a certificate with its key, both for transport = tls, and
// SRTP only where its keys travel over TLS.
void CheckTls(const Settings& settings, const std::string& fileName, std::map<std::string, int>& lineOf) {
  bool tls = settings.transport == SipTransport::Tls;
  if (tls && settings.backend != CallBackend::Sip)
    FailAt({fileName, lineOf["transport"]}, "\"transport = tls\" needs the sip backend");
  const std::pair<const char*, const fs::path*> files[] = {
      {"tls_ca", &settings.tlsCa}, {"tls_certificate", &settings.tlsCertificate}, {"tls_key", &settings.tlsKey}};
  for (const auto& [key, path] : files)
    if (!tls && !path->empty())
      FailAt({fileName, lineOf[key]}, std::string("\"") + key + "\" needs \"transport = tls\"");
  if (settings.tlsCertificate.empty() != settings.tlsKey.empty())
    FailAt({fileName, lineOf[settings.tlsKey.empty() ? "tls_certificate" : "tls_key"]},
           "\"tls_certificate\" and \"tls_key\" are given together");
  if (settings.mediaEncryption == MediaEncryption::Srtp && !tls)
    FailAt({fileName, lineOf["media_encryption"]},
           "\"media_encryption = srtp\" needs \"transport = tls\" (SRTP's keys travel in the SIP messages)");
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
  for (const auto& [code, texts] : settings.languages) CheckLanguage(settings, code, texts, fileName, lineOf);
  CheckTls(settings, fileName, lineOf);
}

}  // namespace

Settings DefaultSettings(const fs::path& ownDir) {
  Settings settings;
  settings.messages = ownDir;
  return settings;
}

Settings ParseSettings(const std::string& text, const std::string& fileName, const fs::path& ownDir) {
  Settings settings = DefaultSettings(ownDir);
  std::map<std::string, int> lineOf;
  for (const SettingLine& line : SettingLines(text, fileName)) {
    ApplyLine(settings, {fileName, line.number}, line.key, line.value, ownDir);
    auto [first, isNew] = lineOf.emplace(line.key, line.number);
    if (!isNew)
      FailAt({fileName, line.number}, "\"" + line.key + "\" given twice (lines " + std::to_string(first->second) +
                                          " and " + std::to_string(line.number) + ")");
  }
  CheckComplete(settings, fileName, lineOf);
  return settings;
}

Settings LoadSettings(const fs::path& ownDir) {
  fs::path path = ownDir / "zfax.conf";
  // The settings name programs (on_missed) and directories this user
  // writes: only a file nobody else could have written is read.
  std::optional<std::string> text = ReadTrustedSettings(path);
  if (!text) return DefaultSettings(ownDir);
  return ParseSettings(*text, path.string(), ownDir);
}

namespace {

std::string ReadPassword(const fs::path& path) {
  std::optional<std::string> read = ReadCheckedFile(path, CheckSecretFile);
  if (!read)
    Fail(FailureKind::Io, "cannot open the password file " + path.string() + ": " + std::strerror(ENOENT));
  const std::string& text = *read;
  // One line; its line end is not part of the password.
  std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos)
    Fail(FailureKind::InvalidArgument, path.string() + ": the password file holds more than one line");
  std::string password = text.substr(0, end);
  if (password.empty() || !AllOf(password, IsPasswordChar))
    Fail(FailureKind::InvalidArgument, path.string() + ": the password must be " + kPasswordChars);
  return password;
}

// A TLS file named in zfax.conf: a key as the password file is, a CA or a
// certificate as zfax.conf is.
std::string ReadTlsFile(const fs::path& path, const char* what, bool secret) {
  std::optional<std::string> read = ReadCheckedFile(path, secret ? CheckSecretFile : CheckTrustedOpenFile);
  if (!read)
    Fail(FailureKind::Io, std::string("cannot open ") + what + " " + path.string() + ": " + std::strerror(ENOENT));
  const std::string& text = *read;
  if (text.find("-----BEGIN ") == std::string::npos)
    Fail(FailureKind::InvalidArgument, path.string() + ": " + what + " is not in PEM form");
  return text;
}

}  // namespace

Settings LoadDialerSettings(const fs::path& ownDir) {
  Settings settings = LoadSettings(ownDir);
  if (!settings.passwordFile.empty()) settings.password = ReadPassword(settings.passwordFile);
  if (!settings.tlsCa.empty()) settings.tlsCaPem = ReadTlsFile(settings.tlsCa, "the CA file", false);
  if (!settings.tlsCertificate.empty())
    settings.tlsCertificatePem = ReadTlsFile(settings.tlsCertificate, "the certificate", false);
  if (!settings.tlsKey.empty()) settings.tlsKeyPem = ReadTlsFile(settings.tlsKey, "the key", true);
  return settings;
}

std::vector<std::string> SettingKeys() {
  std::vector<std::string> keys;
  for (const auto& [key, setter] : Setters()) keys.push_back(key);
  return keys;
}

bool IsLanguageCode(const std::string& code) {
  return code.size() >= 2 && code.size() <= 8 && code[0] >= 'a' && code[0] <= 'z' &&
         AllOf(code, [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::time_t LatestOnTime(const Settings& settings) {
  return (static_cast<std::time_t>(settings.lateMinutes) + 1) * 60 - 1;
}

bool PastLateMinutes(const Settings& settings, std::time_t lateBy) { return lateBy > LatestOnTime(settings); }

}  // namespace wkup::voice
