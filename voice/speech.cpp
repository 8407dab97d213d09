#include "voice/speech.h"

#include "base/cp437.h"
#include "voice/message.h"

namespace wkup::voice {

namespace {

// The texts a call in English says without any of zfax.conf.
Speech BuiltInEnglish() {
  Settings defaults;
  return {"en", "en", defaults.messageText, defaults.acknowledgeText, kDefaultSnoozeText};
}

std::string Or(const std::string& given, const std::string& otherwise) {
  return given.empty() ? otherwise : given;
}

}  // namespace

Speech DefaultSpeech(const Settings& settings) {
  return {settings.language, settings.voice, settings.messageText, settings.acknowledgeText, settings.snoozeText};
}

SpeechChoice SpeechFor(const Settings& settings, std::string_view given) {
  std::string code(given);
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (code.empty() || code == settings.language) return {DefaultSpeech(settings), true};
  auto found = settings.languages.find(code);
  if (code == "en") {
    Speech english = BuiltInEnglish();
    if (found == settings.languages.end()) return {english, true};
    const LanguageTexts& texts = found->second;
    return {{code, Or(texts.voice, english.voice), Or(texts.messageText, english.messageText),
             Or(texts.acknowledgeText, english.acknowledgeText), Or(texts.snoozeText, english.snoozeText)},
            true};
  }
  if (found == settings.languages.end()) return {DefaultSpeech(settings), false};
  const LanguageTexts& texts = found->second;
  return {{code, Or(texts.voice, code), texts.messageText, texts.acknowledgeText, texts.snoozeText}, true};
}

bool NamesAnyGuest(const Settings& settings) {
  if (DefaultSpeech(settings).NamesTheGuest()) return true;
  for (const auto& [code, texts] : settings.languages)
    if (SpeechFor(settings, code).speech.NamesTheGuest()) return true;
  return false;
}

std::string MessageTextFor(const Speech& speech, const std::string& message, const std::string& guest) {
  std::string spoken = Cp437ToUtf8(guest);
  size_t end = spoken.find_last_not_of(' ');
  spoken.erase(end == std::string::npos ? 0 : end + 1);
  return MessageText(speech.messageText, message, spoken, speech.English());
}

}  // namespace wkup::voice
