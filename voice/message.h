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

// message_text with {time} replaced by the spoken time (or nothing).
std::string MessageText(std::string_view pattern, std::string_view name);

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

}  // namespace wkup::voice
