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

// The snooze offer at the end of a message: "Press 5 to be called again
// in 10 minutes."
std::string SnoozeText(int minutes);

// A time of day said without doubt about the half of the day: "six thirty
// in the morning", "seven o'clock in the evening".
std::string ClockTimeWords(ClockTime clock);

// message_text with {time} replaced by the spoken time (or nothing) and
// {name} by guest (UTF-8); without a guest, {name} goes with the blank or
// comma before it ("Good morning, {name}." is "Good morning.").
std::string MessageText(std::string_view pattern, std::string_view name, std::string_view guest = "");

// Whether message_text names the guest: each call's message is then its own.
bool NamesTheGuest(const Settings& settings);

// The message of a call to guest (code page 437, as the record holds it)
// for WKUPhhmm.zvd: made when missing, named by a hash of its text, and
// reused by every call with the same text.
std::filesystem::path EnsureNamedMessage(const Settings& settings, const std::string& name,
                                         const std::string& guest);

// The sample bytes of an 8 kHz mono 16-bit PCM WAV file; fails for any
// other file.
std::string ReadWavSamples(const std::filesystem::path& path);

// A WAV file of the given 16-bit sample bytes.
std::string WavFile(const std::string& samples);

// samples plays times, a second of silence between two plays.
std::string RepeatedSamples(const std::string& samples, int plays);

double Seconds(const std::string& samples);

// text spoken by espeak-ng in settings.voice, as 8 kHz 16-bit samples.
std::string SpokenSamples(const Settings& settings, const std::string& text);

// The path of the message in the messages directory, made first when
// missing.
std::filesystem::path EnsureMessage(const Settings& settings, const std::string& name);

// The WAV file of a prompt spoken in settings.voice, made in the messages
// directory when missing ("prompt-" and a hash of voice and text) and
// reused.
std::filesystem::path EnsurePrompt(const Settings& settings, const std::string& text);

}  // namespace wkup::voice
