#include "voice/sip/call_audio.h"

#include "voice/message.h"
#include "voice/sip/g711.h"

namespace wkup::voice::sip {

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
  auto key = std::make_tuple(message.string(), acknowledge, snoozeMinutes, acknowledgePrompt.string(),
                             snoozePrompt.string(), plays);
  auto found = made_.find(key);
  if (found != made_.end()) return found->second;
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
  made_[key] = audio;
  return audio;
}

}  // namespace wkup::voice::sip
