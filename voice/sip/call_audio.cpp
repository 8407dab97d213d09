#include "voice/sip/call_audio.h"

#include <sys/stat.h>

#include <algorithm>

#include "voice/message.h"
#include "voice/sip/g711.h"

namespace wkup::voice::sip {

namespace {

constexpr size_t kRecent = 8;  // sounds kept when no call plays them

// Which version of a file: its inode, size and times; "" when it cannot be
// looked at (reading it tells why).
std::string FileVersion(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
         ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
         std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

}  // namespace

std::shared_ptr<const CallAudio> EncodeAudio(const std::string& samples) {
  auto audio = std::make_shared<CallAudio>();
  size_t count = samples.size() / 2;
  size_t frames = (count + kFrameSamples - 1) / kFrameSamples;
  audio->ulaw.assign(frames * kFrameSamples, LinearToUlaw(0));
  audio->alaw.assign(frames * kFrameSamples, LinearToAlaw(0));
  for (size_t i = 0; i < count; ++i) {
    auto sample = static_cast<int16_t>(static_cast<uint8_t>(samples[2 * i]) |
                                       (static_cast<uint8_t>(samples[2 * i + 1]) << 8));
    audio->ulaw[i] = LinearToUlaw(sample);
    audio->alaw[i] = LinearToAlaw(sample);
  }
  return audio;
}

std::shared_ptr<const CallAudio> AudioCache::Get(const std::filesystem::path& message, bool acknowledge,
                                                 int snoozeMinutes, const std::filesystem::path& acknowledgePrompt,
                                                 const std::filesystem::path& snoozePrompt, int plays) {
  if (plays <= 0) plays = settings_.plays;
  const Key key{message.string(), FileVersion(message), acknowledge, snoozeMinutes, acknowledgePrompt.string(),
                snoozePrompt.string(), plays};
  auto keep = [this](std::shared_ptr<const CallAudio> audio) {
    auto at = std::find(recent_.begin(), recent_.end(), audio);
    if (at != recent_.end()) recent_.erase(at);
    recent_.push_front(audio);
    if (recent_.size() > kRecent) recent_.pop_back();
    return audio;
  };
  auto found = made_.find(key);
  if (found != made_.end()) {
    if (std::shared_ptr<const CallAudio> audio = found->second.lock()) return keep(audio);
  }
  std::string samples = ReadWavSamples(message);
  const std::string half(size_t(kSampleRate) / 2 * 2, '\0');  // half a second between
  if (acknowledge) {
    if (!acknowledgePrompt.empty()) {
      samples += half + ReadWavSamples(acknowledgePrompt);
    } else {
      if (prompt_.empty()) prompt_ = SpokenSamples(settings_, settings_.acknowledgeText);
      samples += half + prompt_;
    }
  }
  if (snoozeMinutes > 0) {
    if (!snoozePrompt.empty()) {
      samples += half + ReadWavSamples(snoozePrompt);
    } else {
      std::string& offer = snoozePrompts_[snoozeMinutes];
      if (offer.empty()) offer = SpokenSamples(settings_, SnoozeText(settings_.snoozeText, snoozeMinutes));
      samples += half + offer;
    }
  }
  auto audio = EncodeAudio(RepeatedSamples(samples, plays));
  std::erase_if(made_, [](const auto& entry) { return entry.second.expired(); });
  made_[key] = audio;
  return keep(audio);
}

}  // namespace wkup::voice::sip
