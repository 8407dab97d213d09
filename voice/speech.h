// What a call says, and in which voice: the texts of the order's language
// from zfax.conf (message_text.fr, voice.fr, ...), the keys without a code
// for the default language (`language`), and English built in.
#pragma once

#include <string>
#include <string_view>

#include "voice/settings.h"

namespace wkup::voice {

struct Speech {
  std::string code;   // the language: "en", "fr"
  std::string voice;  // the espeak-ng voice
  std::string messageText;
  std::string acknowledgeText;
  std::string snoozeText;

  // Whether {time} is said in English words ("It is seven o'clock.").
  bool English() const { return code == "en" || code.rfind("en-", 0) == 0; }
  // Whether each call's message is its own (message_text holds {name}).
  bool NamesTheGuest() const { return messageText.find("{name}") != std::string::npos; }
};

// The keys without a code: message_text, acknowledge_text, snooze_text and
// voice, in the language `language`.
Speech DefaultSpeech(const Settings& settings);

struct SpeechChoice {
  Speech speech;
  bool known = true;  // false: a code zfax.conf has no texts for; the default speech instead
};

// The speech of an order's language code (letters compared as small ones):
// the default for no code and for `language`; the .CODE keys (voice.CODE,
// or without it the espeak-ng voice of that name); for "en" without them,
// English built in; for any other code, the default speech, not known.
SpeechChoice SpeechFor(const Settings& settings, std::string_view code);

// Whether the message of any language names the guest.
bool NamesAnyGuest(const Settings& settings);

// The message of a call: the speech's message_text for the message name
// WKUPhhmm.zvd and the guest (code page 437, as the record holds it, blanks
// at its end cut).
std::string MessageTextFor(const Speech& speech, const std::string& message, const std::string& guest);

}  // namespace wkup::voice
