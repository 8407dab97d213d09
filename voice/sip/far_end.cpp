#include "voice/sip/far_end.h"

#include <strings.h>

namespace wkup::voice::sip {

namespace {

constexpr int kPcmu = 0;  // RFC 3551's static payload types
constexpr int kPcma = 8;
constexpr int kDynamicLowest = 96;
constexpr int kDynamicHighest = 127;
constexpr uint32_t kRate = 8000;
constexpr size_t kFormatsNamed = 4;  // in a problem, then "…"
constexpr size_t kNameShown = 24;

bool Named(const SdpFormat& format, const char* name) { return strcasecmp(format.name.c_str(), name) == 0; }

// The law of a format we can send: 0 PCMU, 1 PCMA, -1 none.
int LawOf(const SdpFormat& format) {
  if (format.channels > 1) return -1;
  bool named = !format.name.empty();
  if (named && format.rate != kRate) return -1;
  bool dynamic = format.payloadType >= kDynamicLowest && format.payloadType <= kDynamicHighest;
  if ((format.payloadType == kPcmu && (!named || Named(format, "PCMU"))) || (dynamic && Named(format, "PCMU")))
    return 0;
  if ((format.payloadType == kPcma && (!named || Named(format, "PCMA"))) || (dynamic && Named(format, "PCMA")))
    return 1;
  return -1;
}

// "G729, payload type 18": the far end's formats but its events.
std::string FormatsText(const std::vector<SdpFormat>& formats) {
  std::string text;
  size_t named = 0;
  for (const SdpFormat& format : formats) {
    if (Named(format, "telephone-event")) continue;
    if (named++ == kFormatsNamed) {
      text += ", …";
      break;
    }
    if (!text.empty()) text += ", ";
    text += !format.name.empty()      ? format.name.substr(0, kNameShown)
            : format.payloadType >= 0 ? "payload type " + std::to_string(format.payloadType)
                                      : "a format that is no payload type";
  }
  return text;
}

}  // namespace

int PayloadTypeOf(std::string_view id) {
  if (id.empty() || id.size() > 3) return -1;
  int value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= kDynamicHighest ? value : -1;
}

FarEndAudio ChooseFarEndAudio(const AudioLine& line) {
  FarEndAudio audio;
  audio.address = line.address;
  for (const SdpFormat& format : line.formats) {
    if (Named(format, "telephone-event") && format.rate == kRate && format.payloadType >= kDynamicLowest) {
      audio.eventType = format.payloadType;
      break;
    }
  }
  if (line.address.port == 0) {
    audio.problem = "the far end refused the audio (port 0)";
    return audio;
  }
  for (const SdpFormat& format : line.formats) {
    int law = LawOf(format);
    if (law < 0) continue;
    audio.alaw = law == 1;
    audio.payloadType = format.payloadType;
    break;
  }
  if (audio.payloadType < 0) {
    std::string formats = FormatsText(line.formats);
    audio.problem = formats.empty() ? "the far end names no audio format" : "the far end takes only " + formats;
  } else if (!line.address.Usable()) {
    audio.problem = "the far end gives no address to send audio to";
  } else if (!line.receives) {
    audio.problem = "the far end takes no audio (sendonly or inactive)";
  } else {
    audio.usable = true;
  }
  return audio;
}

}  // namespace wkup::voice::sip
