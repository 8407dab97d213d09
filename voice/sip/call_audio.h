// What an answered call hears: its message played `plays` times (with
// acknowledgement, the prompt after each), as G.711 in 20 ms frames of
// both laws, made once for every version of a message and shared by its
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "voice/settings.h"

namespace wkup::voice::sip {

constexpr size_t kFrameSamples = 160;  // 20 ms at 8 kHz
constexpr int kFrameMs = 20;

struct CallAudio {
  std::vector<uint8_t> ulaw;  // PCMU, whole frames (the last filled with silence)
  std::vector<uint8_t> alaw;  // PCMA, the same
  size_t Frames() const { return ulaw.size() / kFrameSamples; }
};

// 16-bit little-endian samples as both laws, padded to whole frames.
std::shared_ptr<const CallAudio> EncodeAudio(const std::string& samples);

class AudioCache {
 public:
  explicit AudioCache(const Settings& settings) : settings_(settings) {}
  // The sound of a call with message; fails for a message that is not
  // 8 kHz mono 16-bit WAV, or a prompt that cannot be spoken.
  // With acknowledge, each play ends with the request for a key, with
  // snoozeMinutes with the snooze offer: the WAV files given, or, where
  // none is given, the settings' texts spoken.
  // plays: the times it is played, 0 for the setting plays.
  // A message file changed since (another inode, size or time) is read
  // again. The sound is kept while a call plays it, and for the last few
  // asked for: a dialer that runs for weeks holds no more than that.
  std::shared_ptr<const CallAudio> Get(const std::filesystem::path& message, bool acknowledge,
                                       int snoozeMinutes = 0, const std::filesystem::path& acknowledgePrompt = {},
                                       const std::filesystem::path& snoozePrompt = {}, int plays = 0);

 private:
  const Settings& settings_;
  std::string prompt_;                        // samples of acknowledge_text, spoken once
  std::map<int, std::string> snoozePrompts_;  // by minutes
  using Key = std::tuple<std::string, std::string, bool, int, std::string, std::string, int>;
  std::map<Key, std::weak_ptr<const CallAudio>> made_;
  std::deque<std::shared_ptr<const CallAudio>> recent_;  // the last asked for, newest first
};

}  // namespace wkup::voice::sip
