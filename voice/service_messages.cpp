#include "voice/service_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "base/escape.h"
#include "base/failure.h"
#include "base/message_name.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "base/trusted_path.h"
#include "voice/message.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMakers = 8;  // texts spoken at once by Prepare
// A file changed this recently may change again within the same tick of
// the file system's clock, unseen by its times: it is read again.
constexpr std::time_t kSettledSeconds = 2;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

[[noreturn]] void Refuse(const fs::path& path, const std::string& why) {
  Fail(FailureKind::Io, "refused " + EscapeText(path.string()) + ": " + why);
}

}  // namespace

fs::path ServiceMessagesDir(const fs::path& dataDir) { return ServiceDir(dataDir) / "messages"; }

void ServiceMessages::CheckDir() const {
  if (dir_.has_parent_path()) MakeDirectory(dir_.parent_path(), 0750);
  MakeDirectory(dir_, 0750);
  struct stat info {};
  if (lstat(dir_.c_str(), &info) != 0) FailErrno("cannot read the attributes of " + dir_.string());
  if (!S_ISDIR(info.st_mode)) Refuse(dir_, "it is not a directory");
  if (info.st_uid != geteuid())
    Refuse(dir_, "it belongs to user " + std::to_string(info.st_uid) + ", not to this user (" +
                     std::to_string(geteuid()) + ")");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(dir_, "others may write it");
}

fs::path ServiceMessages::Spoken(const std::string& text, const std::string& voice) const {
  CheckDir();
  return EnsureSpoken(dir_, voice.empty() ? settings_.voice : voice, text);
}

fs::path ServiceMessages::Recording(const std::string& message, std::vector<std::string>& notes) const {
  const fs::path path = settings_.messages / message;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) return "";
  try {
    if (S_ISLNK(info.st_mode)) Refuse(path, "it is a symbolic link");
    CheckTrusted(path);
    CheckTelephoneSound(path, info);
    return path;
  } catch (const Failure& failure) {
    notes.push_back(std::string("recording not used: ") + failure.what() + "; the message is made instead");
    return "";
  }
}

// ReadWavSamples reads a regular file, never through a link. The version
// is lstat's, from before the read, so that a change during it is read
// again next time.
void ServiceMessages::CheckTelephoneSound(const fs::path& path, const struct stat& info) const {
  const FileVersion version{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  std::lock_guard<std::mutex> lock(soundMutex_);
  auto found = sound_.find(path.string());
  if (found != sound_.end()) {
    const FileVersion& known = found->second;
    if (known.dev == version.dev && known.ino == version.ino && known.size == version.size &&
        SameTime(known.mtime, version.mtime) && SameTime(known.ctime, version.ctime))
      return;
    sound_.erase(found);
  }
  ReadWavSamples(path);
  if (std::time(nullptr) - info.st_ctim.tv_sec >= kSettledSeconds) sound_[path.string()] = version;
}

std::vector<std::pair<std::string, std::string>> ServiceMessages::Texts(const CallWords& words,
                                                                        const Speech& speech) const {
  std::vector<std::pair<std::string, std::string>> texts;
  texts.emplace_back(MessageTextFor(speech, words.message, words.guest), speech.voice);
  if (settings_.acknowledge) texts.emplace_back(speech.acknowledgeText, speech.voice);
  if (words.snoozeMinutes > 0)
    texts.emplace_back(SnoozeText(speech.snoozeText, words.snoozeMinutes), speech.voice);
  return texts;
}

CallSound ServiceMessages::ForCall(const CallWords& words) const {
  CheckMessageFileName(words.message);
  CallSound sound;
  SpeechChoice choice = SpeechFor(settings_, words.language);
  if (!choice.known)
    sound.notes.push_back("language \"" + words.language + "\" is not set up (no message_text." + words.language +
                          " in zfax.conf): the default voice speaks");
  const Speech& speech = choice.speech;
  // A recording says the default language's message, the same to every guest.
  if (speech.code == settings_.language && !speech.NamesTheGuest())
    sound.message = Recording(words.message, sound.notes);
  std::vector<std::pair<std::string, std::string>> texts = Texts(words, speech);
  if (sound.message.empty()) sound.message = Spoken(texts[0].first, texts[0].second);
  size_t next = 1;
  if (settings_.acknowledge) {
    sound.acknowledgePrompt = Spoken(texts[next].first, texts[next].second);
    ++next;
  }
  if (words.snoozeMinutes > 0) sound.snoozePrompt = Spoken(texts[next].first, texts[next].second);
  return sound;
}

void ServiceMessages::Prepare(const std::vector<CallWords>& calls) const {
  std::set<std::pair<std::string, std::string>> wanted;
  for (const CallWords& words : calls) {
    Speech speech = SpeechFor(settings_, words.language).speech;
    std::vector<std::pair<std::string, std::string>> texts = Texts(words, speech);
    // Without the guest's name the message is one for every call, made by the first.
    for (size_t i = speech.NamesTheGuest() ? 0 : 1; i < texts.size(); ++i) wanted.insert(texts[i]);
  }
  if (wanted.size() < 2) return;  // the call itself makes it
  std::vector<std::pair<std::string, std::string>> list(wanted.begin(), wanted.end());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < list.size();) {
      try {
        Spoken(list[i].first, list[i].second);
      } catch (const Failure&) {
        // ForCall tries again and reports it.
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t n = 0; n + 1 < std::min(list.size(), kMakers); ++n) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace wkup::voice
