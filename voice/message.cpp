#include "voice/message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/cp437.h"
#include "base/failure.h"
#include "base/replace_file.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "base/subprocess.h"
#include "voice/call_log.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

const char* const kOnes[] = {"zero",     "one",     "two",     "three",     "four",     "five",    "six",
                             "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
                             "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const char* const kTens[] = {"", "", "twenty", "thirty", "forty", "fifty"};

std::string NumberWords(int n) {
  if (n < 20) return kOnes[n];
  std::string words = kTens[n / 10];
  if (n % 10) words += std::string("-") + kOnes[n % 10];
  return words;
}

std::string ClockWords(int hour, int minute) {
  std::string words = NumberWords(hour % 12 == 0 ? 12 : hour % 12);
  if (minute == 0) return words + " o'clock";
  if (minute < 10) return words + " oh " + kOnes[minute];
  return words + " " + NumberWords(minute);
}

uint32_t Little32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

uint16_t Little16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void PutLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool IsTelephoneFormat(const std::string& bytes, size_t fmt) {
  return Little16(bytes, fmt) == 1 && Little16(bytes, fmt + 2) == 1 && Little32(bytes, fmt + 4) == kSampleRate &&
         Little16(bytes, fmt + 14) == 16;
}

[[noreturn]] void NotTelephoneWav(const fs::path& path) {
  Fail(FailureKind::ReadFailure, path.string() + " is not an 8 kHz mono 16-bit PCM WAV file");
}

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The most bytes of a message file: about 17 minutes of sound.
constexpr std::size_t kMessageBound = 16 << 20;

// The longest espeak-ng or sox may take for one message.
constexpr std::chrono::seconds kSynthesisBound{60};

void SynthesizeMessage(const std::string& voice, const std::string& text, const fs::path& target) {
  ReplaceFileContents(target.string(), WavFile(SpokenSamples(voice, text)), 0640);
}

}  // namespace

std::optional<ClockTime> MessageClock(std::string_view name) {
  std::optional<MessageName> message = MessageName::Parse(name);
  if (!message) return std::nullopt;
  return message->Clock();
}

std::optional<std::string> SpokenTime(std::string_view name) {
  auto clock = MessageClock(name);
  if (!clock) return std::nullopt;
  return "It is " + ClockWords(clock->hour, clock->minute) + ".";
}

std::string SnoozeText(std::string_view pattern, int minutes) {
  std::string text(pattern);
  const std::string plural = "{minutes} minutes";
  size_t at = text.find(plural);
  if (minutes == 1 && at != std::string::npos) text.replace(at, plural.size(), "1 minute");
  while ((at = text.find("{minutes}")) != std::string::npos) text.replace(at, 9, std::to_string(minutes));
  return text;
}

std::string ClockTimeWords(ClockTime clock) {
  const char* half = clock.hour < 12   ? " in the morning"
                     : clock.hour < 18 ? " in the afternoon"
                                       : " in the evening";
  if (clock.hour == 0) half = " at night";
  return ClockWords(clock.hour, clock.minute) + half;
}

std::string MessageText(std::string_view pattern, std::string_view name, std::string_view guest, bool english) {
  std::string text(pattern);
  size_t at = text.find("{time}");
  if (at != std::string::npos) {
    std::optional<ClockTime> clock = MessageClock(name);
    std::string spoken = !clock    ? ""
                         : english ? *SpokenTime(name)
                                   : std::to_string(clock->hour) + ":" + (clock->minute < 10 ? "0" : "") +
                                         std::to_string(clock->minute);
    text.replace(at, 6, spoken);
  }
  const std::string plain = PlainSpeech(guest);
  for (size_t place; (place = text.find("{name}")) != std::string::npos;) {
    if (!plain.empty()) {
      text.replace(place, 6, plain);
      continue;
    }
    size_t from = place;
    while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == ',')) --from;
    text.erase(from, place + 6 - from);
  }
  return CollapseBlanks(text);
}

std::string PlainSpeech(std::string_view text) {
  std::string plain(text);
  for (char& c : plain)
    if (c == '[' || c == ']') c = ' ';
  return CollapseBlanks(plain);
}

std::string ReadWavSamples(const fs::path& path) {
  std::string bytes = ReadSmallFile(path, kMessageBound);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    NotTelephoneWav(path);
  bool formatOk = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = Little32(bytes, at + 4);
    size_t body = at + 8;
    if (size > bytes.size() - body) size = static_cast<uint32_t>(bytes.size() - body);
    if (bytes.compare(at, 4, "fmt ") == 0) formatOk = size >= 16 && IsTelephoneFormat(bytes, body);
    if (bytes.compare(at, 4, "data") == 0) {
      if (!formatOk) break;
      return bytes.substr(body, size & ~1u);
    }
    at = body + size + (size & 1u);
  }
  NotTelephoneWav(path);
}

std::string WavFile(const std::string& samples) {
  auto size = static_cast<uint32_t>(samples.size());
  std::string out = "RIFF";
  PutLittle(out, 36 + size, 4);
  out += "WAVEfmt ";
  PutLittle(out, 16, 4);
  PutLittle(out, 1, 2);  // PCM
  PutLittle(out, 1, 2);  // mono
  PutLittle(out, kSampleRate, 4);
  PutLittle(out, kSampleRate * 2, 4);  // bytes a second
  PutLittle(out, 2, 2);                // bytes a frame
  PutLittle(out, 16, 2);               // bits a sample
  out += "data";
  PutLittle(out, size, 4);
  return out + samples;
}

std::string RepeatedSamples(const std::string& samples, int plays) {
  const std::string pause(kSampleRate * 2, '\0');
  std::string out;
  for (int i = 0; i < plays; ++i) {
    if (i > 0) out += pause;
    out += samples;
  }
  return out;
}

double Seconds(const std::string& samples) { return static_cast<double>(samples.size()) / (2.0 * kSampleRate); }

std::string SpokenSamples(const std::string& voice, const std::string& text) {
  TempDir work("zfax-say");
  fs::path textFile = work.path() / "text.txt";
  fs::path spoken = work.path() / "spoken.wav";
  fs::path telephone = work.path() / "message.wav";
  WriteSmallFile(textFile, text + "\n");
  // PulseAudio, which espeak-ng loads, makes .config/pulse in HOME and a
  // directory in /tmp unless it is given one.
  const std::string home = work.path().string();
  const std::vector<std::string> environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home,
                                                "XDG_RUNTIME_DIR=" + home, "PULSE_RUNTIME_PATH=" + home};
  // A stop signal ends either program at once.
  RunToSuccess({"espeak-ng", "-v", voice, "-f", textFile.string(), "-w", spoken.string()}, kSynthesisBound,
               CheckStop, environment);
  // -R: the same text makes the same sound (sox seeds its dither).
  RunToSuccess({"sox", "-R", "-t", "wav", spoken.string(), "-t", "wav", "-r", "8000", "-c", "1", "-b", "16", "-e",
                "signed-integer", telephone.string()},
               kSynthesisBound, CheckStop, environment);
  return ReadWavSamples(telephone);
}

fs::path EnsureMessage(const Settings& settings, const std::string& name) {
  CheckMessageFileName(name);
  fs::path path = settings.messages / name;
  if (access(path.c_str(), F_OK) != 0)
    SynthesizeMessage(settings.voice, MessageText(settings.messageText, name), path);
  return path;
}

fs::path EnsureSpoken(const fs::path& dir, const std::string& voice, const std::string& text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : voice + "\n" + text) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "prompt-%016llx.wav", static_cast<unsigned long long>(hash));
  fs::path path = dir / name;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    try {
      CheckServiceFile(path);
      return path;
    } catch (const Failure&) {
      // Not made by the directory's owner: never played, made again.
      if (unlink(path.c_str()) != 0) FailErrno("cannot remove " + path.string());
    }
  }
  SynthesizeMessage(voice, text, path);
  return path;
}

}  // namespace wkup::voice
