// The audio the dialer plays — each call's message, the request for a key,
// the snooze offer, the desk's and the self-service prompts — made with
// espeak-ng and sox where only the service user writes: service/messages/
// of the data directory (an operator's call run hands over the text,
// never audio). Or, for a message, an administrator's recording
// WKUPhhmm.zvd in `messages`, played only where nobody but root and the
// service user could have written it (base/trusted_path.h) and never
// through a link.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "voice/settings.h"
#include "voice/speech.h"

namespace wkup::voice {

// DIR/service/messages.
std::filesystem::path ServiceMessagesDir(const std::filesystem::path& dataDir);

// The audio files of one attempt.
struct CallSound {
  std::filesystem::path message;
  std::filesystem::path acknowledgePrompt;  // with acknowledge
  std::filesystem::path snoozePrompt;       // with a snooze offered
  std::vector<std::string> notes;           // for calls.log: a language not set up, a recording refused
};

// The speech, message and guest of a call about to be placed.
struct CallWords {
  std::string message;    // WKUPhhmm.zvd
  std::string guest;      // the order's Name, code page 437
  std::string language;   // the order's language code, "" for the default
  int snoozeMinutes = 0;  // the snooze offered, 0: none
};

class ServiceMessages {
 public:
  // dir: where the made audio is kept (ServiceMessagesDir, or a directory
  // of its own for a test call); made 0750 when missing.
  ServiceMessages(const Settings& settings, std::filesystem::path dir)
      : settings_(settings), dir_(std::move(dir)) {}

  // text spoken in voice (the default voice when empty); made when
  // missing. Fails when it cannot be made, or when the directory is not
  // this user's alone.
  std::filesystem::path Spoken(const std::string& text, const std::string& voice = "") const;

  // The audio of a call; fails when a part of it cannot be made.
  CallSound ForCall(const CallWords& words) const;

  // Makes the audio of calls about to be placed several at once (a busy
  // minute with the guest's name in the message waits for the slowest of
  // a few, not for all in turn); a failure is left for ForCall to report.
  void Prepare(const std::vector<CallWords>& calls) const;

 private:
  void CheckDir() const;
  // The recording for message; "" and no note when there is none.
  std::filesystem::path Recording(const std::string& message, std::vector<std::string>& notes) const;
  // The texts a call says, each with its voice.
  std::vector<std::pair<std::string, std::string>> Texts(const CallWords& words, const Speech& speech) const;

  // Fails unless the recording at path, as lstat described it, is
  // telephone sound; reads it whole only when it is not the version found
  // to be before (a call each minute need not read a long message again).
  void CheckTelephoneSound(const std::filesystem::path& path, const struct stat& info) const;

  // A file's version: a write or a rename over it changes one of these.
  struct FileVersion {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
  };

  const Settings& settings_;
  std::filesystem::path dir_;
  mutable std::mutex soundMutex_;
  mutable std::map<std::string, FileVersion> sound_;  // recordings found to be telephone sound, by path
};

}  // namespace wkup::voice
