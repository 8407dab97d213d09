// The asterisk backend: an Asterisk call file moved into the spool.
#pragma once

#include <filesystem>
#include <string>

#include "voice/settings.h"

namespace wkup::voice {

// The call file asking Asterisk to call number and play the sound file
// sound (a path without extension) settings.plays times. With
// settings.acknowledge, the call runs the context wkup-wakeup of
// asterisk-wakeup.conf instead, which plays sound and then prompt and
// waits for a key.
std::string CallFileText(const Settings& settings, const std::filesystem::path& sound, const std::string& number,
                         const std::filesystem::path& prompt = {});

// The Asterisk sound asking for a key: acknowledge.wav in the messages
// directory, spoken from settings.acknowledgeText when missing. Returns
// its path without extension.
std::filesystem::path AcknowledgePrompt(const Settings& settings);

// The Asterisk sound for a .zvd message: a .wav symbolic link to it,
// beside it, made when missing. Returns its path without extension.
std::filesystem::path AsteriskSound(const std::filesystem::path& message);

// Writes the call file in the spool's sibling "tmp" directory and moves it
// into the spool by rename; returns its final path.
std::filesystem::path SpoolCallFile(const Settings& settings, const std::string& text);

}  // namespace wkup::voice
