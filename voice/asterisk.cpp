#include "voice/asterisk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "base/failure.h"
#include "base/replace_file.h"
#include "voice/dial.h"
#include "voice/message.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

// Control bytes would start a new line of the call file; "," and "&"
// separate Playback's arguments and files.
void CheckSoundPath(const fs::path& sound) {
  for (unsigned char c : sound.string())
    if (c < 32 || c == 127 || c == ',' || c == '&' || c == '|')
      Fail(FailureKind::InvalidArgument, "message path unusable in an Asterisk call file");
}

std::string CallerId(const Settings& settings) {
  if (settings.callerName.empty() && settings.callerNumber.empty()) return "";
  std::string id;
  if (!settings.callerName.empty()) id += "\"" + settings.callerName + "\"";
  if (!settings.callerNumber.empty()) id += (id.empty() ? "<" : " <") + settings.callerNumber + ">";
  return "CallerID: " + id + "\n";
}

std::string PlaybackData(const fs::path& sound, int plays) {
  std::string data;
  for (int i = 0; i < plays; ++i) data += (i ? "&" : "") + sound.string();
  return data;
}

fs::path SpoolTemp(const fs::path& spool) {
  fs::path tmp = spool.parent_path() / "tmp";
  if (mkdir(tmp.c_str(), 0755) != 0 && errno != EEXIST) FailErrno("cannot make " + tmp.string());
  return tmp;
}

}  // namespace

std::string CallFileText(const Settings& settings, const fs::path& sound, const std::string& number,
                         const fs::path& prompt) {
  CheckSoundPath(sound);
  std::string channel = BuildChannel(settings.channel, number);
  if (!settings.acknowledge)
    return "Channel: " + channel + "\n" + CallerId(settings) + "MaxRetries: " + std::to_string(settings.retries) +
           "\n" + "RetryTime: " + std::to_string(settings.retrySeconds) + "\n" +
           "WaitTime: " + std::to_string(settings.ringSeconds) + "\n" +
           "Application: Playback\nData: " + PlaybackData(sound, settings.plays) + "\n";
  CheckSoundPath(prompt);
  if (prompt.empty()) Fail(FailureKind::InvalidArgument, "no prompt for the acknowledgement");
  // The context of asterisk-wakeup.conf dials, plays, waits for the key and
  // retries; the call file only starts it (and the Local channel it runs
  // in stays up while it does).
  int lasts = (settings.retries + 1) * (settings.ringSeconds + settings.retrySeconds + 600);
  return "Channel: Local/s@wkup-wakeup/n\n" + CallerId(settings) + "MaxRetries: 0\nWaitTime: 30\n" +
         "Application: Wait\nData: " + std::to_string(lasts) + "\n" + "Setvar: WKUP_CHANNEL=" + channel + "\n" +
         "Setvar: WKUP_MESSAGE=" + sound.string() + "\n" + "Setvar: WKUP_PROMPT=" + prompt.string() + "\n" +
         "Setvar: WKUP_PLAYS=" + std::to_string(settings.plays) + "\n" +
         "Setvar: WKUP_LEFT=" + std::to_string(settings.retries) + "\n" +
         "Setvar: WKUP_RETRY=" + std::to_string(settings.retrySeconds) + "\n" +
         "Setvar: WKUP_RING=" + std::to_string(settings.ringSeconds) + "\n";
}

fs::path AcknowledgePrompt(const Settings& settings) {
  fs::path wav = settings.messages / "acknowledge.wav";
  if (access(wav.c_str(), F_OK) != 0)
    ReplaceFileContents(wav.string(), WavFile(SpokenSamples(settings, settings.acknowledgeText)));
  fs::path sound = wav;
  return sound.replace_extension();
}

fs::path AsteriskSound(const fs::path& message) {
  fs::path sound = message;
  sound.replace_extension();
  fs::path wav = sound.string() + ".wav";
  if (symlink(message.filename().c_str(), wav.c_str()) != 0 && errno != EEXIST)
    FailErrno("cannot make " + wav.string());
  return sound;
}

fs::path SpoolCallFile(const Settings& settings, const std::string& text) {
  // Asterisk takes every file that appears in the spool: the call file is
  // written in the sibling directory and moved in whole.
  static unsigned sequence = 0;
  std::string name = "wkup-" + std::to_string(getpid()) + "-" + std::to_string(std::time(nullptr)) + "-" +
                     std::to_string(++sequence);
  fs::path target = settings.spool / (name + ".call");
  FileReplacement callFile(target.string(), (SpoolTemp(settings.spool) / name).string(), 0644);
  callFile.Write(text);
  callFile.Commit();
  return target;
}

}  // namespace wkup::voice
