// Voice messages: WKUPhhmm.zvd files, WAV 8 kHz mono 16-bit PCM, made
// once with espeak-ng and sox when missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/local_time.h"
#include "base/message_name.h"
#include "voice/settings.h"

namespace wkup::voice {

constexpr int kSampleRate = 8000;

// 07:00 for WKUP0700.zvd; nothing when the four characters after WKUP are
// not a time of day.
std::optional<ClockTime> MessageClock(std::string_view name);

// "It is seven o'clock." for WKUP0700.zvd; nothing when the four
// characters after WKUP are not a time of day.
std::optional<std::string> SpokenTime(std::string_view name);

// The snooze offer made from pattern (snooze_text): {minutes} becomes
// minutes, and "{minutes} minutes" with 1 is "1 minute".
std::string SnoozeText(std::string_view pattern, int minutes);

// A time of day said without doubt about the half of the day: "six thirty
// in the morning", "seven o'clock in the evening".
std::string ClockTimeWords(ClockTime clock);

// message_text with {time} replaced by the spoken time (or nothing) and
// {name} by guest (UTF-8, through PlainSpeech); without a guest,
// {name} goes with the blank or comma before it ("Good morning, {name}."
// is "Good morning."). {time} is "It is seven o'clock." in English, in any
// other language the time in digits ("7:00"), which its voice reads in
// its own words.
std::string MessageText(std::string_view pattern, std::string_view name, std::string_view guest = "",
                        bool english = true);

// Outside text (a guest's name, an address) as espeak-ng is to read it:
// as words, never as its markup. espeak-ng reads SSML only when asked
// (-m, never given) but always takes [[...]] for phonemes, and has no
// option that turns that off: the brackets become blanks.
std::string PlainSpeech(std::string_view text);

// The sample bytes of an 8 kHz mono 16-bit PCM WAV file; fails for any
// other file.
std::string ReadWavSamples(const std::filesystem::path& path);

// A WAV file of the given 16-bit sample bytes.
std::string WavFile(const std::string& samples);

// samples plays times, a second of silence between two plays.
std::string RepeatedSamples(const std::string& samples, int plays);

double Seconds(const std::string& samples);

// text spoken by espeak-ng in voice, as 8 kHz 16-bit samples. espeak-ng
// and sox run in a temporary directory that is also their HOME, and that
// of PulseAudio, which espeak-ng loads even to write a file: nothing of
// theirs is left in the data directory or the service user's home.
std::string SpokenSamples(const std::string& voice, const std::string& text);
inline std::string SpokenSamples(const Settings& settings, const std::string& text) {
  return SpokenSamples(settings.voice, text);
}

// The path of the message in the messages directory, made first when
// missing (the asterisk backend's hand-over).
std::filesystem::path EnsureMessage(const Settings& settings, const std::string& name);

// text spoken in voice as a WAV file in dir ("prompt-" and a hash of voice
// and text), made when missing or not dir's owner's alone, and reused.
std::filesystem::path EnsureSpoken(const std::filesystem::path& dir, const std::string& voice,
                                   const std::string& text);

}  // namespace wkup::voice
