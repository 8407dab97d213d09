#include "voice/spool.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>

#include "base/escape.h"
#include "base/failure.h"
#include "base/replace_file.h"
#include "base/small_file.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "zfax call job 1";
constexpr const char* kSuffix = ".job";
// Jobs hold names and numbers: for the owner and the data directory's group.
constexpr mode_t kDirectoryMode = 0770;
constexpr mode_t kFileMode = 0660;

fs::path JobsDir(const fs::path& dataDir) { return SpoolDir(dataDir) / "jobs"; }
fs::path TempDirOf(const fs::path& dataDir) { return SpoolDir(dataDir) / "tmp"; }

[[noreturn]] void NotAJob(const std::string& why) { Fail(FailureKind::ReadFailure, "not a call job: " + why); }

std::string Decode(const std::string& text) {
  std::optional<std::string> bytes = PercentDecode(text);
  if (!bytes) NotAJob("bad escape");
  return *bytes;
}

long long Number(const std::string& key, const std::string& text) {
  long long value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || err != std::errc() || end != text.data() + text.size() || value < 0) NotAJob("bad " + key);
  return value;
}

void WriteJob(const fs::path& dataDir, const CallJob& job) {
  fs::path temp = TempDirOf(dataDir) / (job.id + "." + std::to_string(getpid()));
  FileReplacement file((JobsDir(dataDir) / (job.id + kSuffix)).string(), temp.string(), kFileMode);
  file.Write(JobText(job));
  file.Commit();
}

std::string NewId() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char id[64];
  std::snprintf(id, sizeof id, "%010lld%09ld-%d", static_cast<long long>(now.tv_sec), now.tv_nsec,
                static_cast<int>(getpid()));
  return id;
}

}  // namespace

fs::path SpoolDir(const fs::path& dataDir) { return dataDir / "spool"; }

void MakeSpool(const fs::path& dataDir) {
  MakeDirectory(SpoolDir(dataDir), kDirectoryMode);
  MakeDirectory(JobsDir(dataDir), kDirectoryMode);
  MakeDirectory(TempDirOf(dataDir), kDirectoryMode);
}
fs::path DialerLockPath(const fs::path& dataDir) { return SpoolDir(dataDir) / "dialer.lock"; }

std::time_t NearestTimeOfDay(int hour, int minute, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  std::time_t today = std::mktime(&local);
  constexpr std::time_t kHalfDay = 12 * 3600;
  if (today - now > kHalfDay)
    --local.tm_mday;
  else if (now - today > kHalfDay)
    ++local.tm_mday;
  else
    return today;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::string JobText(const CallJob& job) {
  std::ostringstream text;
  text << kHeader << "\n"
       << "message " << PercentEncode(job.message) << "\n"
       << "number " << PercentEncode(job.number) << "\n"
       << "handed " << job.handed << "\n";
  if (job.due) text << "due " << *job.due << "\n";
  text << "started " << job.started << "\n"
       << "ended " << job.ended << "\n"
       << "last_start " << job.lastStart << "\n"
       << "next " << job.next << "\n";
  if (!job.last.empty()) text << "last " << PercentEncode(job.last) << "\n";
  if (!job.name.empty()) text << "name " << PercentEncode(job.name) << "\n";
  text << "end\n";
  return text.str();
}

CallJob ParseJob(const std::string& id, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) NotAJob("no header");
  std::map<std::string, std::string> values;
  bool complete = false;
  while (std::getline(lines, line)) {
    if (line == "end") {
      complete = true;
      break;
    }
    size_t blank = line.find(' ');
    if (blank == std::string::npos) NotAJob("bad line");
    values[line.substr(0, blank)] = line.substr(blank + 1);
  }
  if (!complete) NotAJob("cut short");
  for (const char* key : {"message", "number", "handed", "started", "ended", "last_start", "next"})
    if (!values.count(key)) NotAJob(std::string("no ") + key);
  CallJob job;
  job.id = id;
  job.message = Decode(values["message"]);
  job.number = Decode(values["number"]);
  job.handed = static_cast<std::time_t>(Number("handed", values["handed"]));
  if (values.count("due")) job.due = static_cast<std::time_t>(Number("due", values["due"]));
  job.started = static_cast<int>(std::min(Number("started", values["started"]), 1000LL));
  job.ended = static_cast<int>(std::min(Number("ended", values["ended"]), 1000LL));
  job.lastStart = static_cast<std::time_t>(Number("last_start", values["last_start"]));
  job.next = static_cast<std::time_t>(Number("next", values["next"]));
  if (values.count("last")) job.last = Decode(values["last"]);
  if (values.count("name")) job.name = Decode(values["name"]);
  if (job.ended > job.started) NotAJob("more attempts ended than begun");
  return job;
}

void AddJob(const fs::path& dataDir, CallJob& job) {
  MakeSpool(dataDir);
  job.id = NewId();
  WriteJob(dataDir, job);
}

void SaveJob(const fs::path& dataDir, const CallJob& job) { WriteJob(dataDir, job); }

void RemoveJob(const fs::path& dataDir, const CallJob& job) {
  fs::path path = JobsDir(dataDir) / (job.id + kSuffix);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno("cannot remove " + path.string());
  SyncDirectory(JobsDir(dataDir).string());
}

SpoolContents ReadJobs(const fs::path& dataDir) {
  SpoolContents contents;
  std::vector<std::string> ids;
  DIR* dir = opendir(JobsDir(dataDir).c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return contents;
    FailErrno("cannot read " + JobsDir(dataDir).string());
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.ends_with(kSuffix)) ids.push_back(name.substr(0, name.size() - 4));
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    fs::path path = JobsDir(dataDir) / (id + kSuffix);
    try {
      contents.jobs.push_back(ParseJob(id, ReadSmallFile(path)));
    } catch (const Failure& failure) {
      if (failure.kind() == FailureKind::FileNotFound) continue;  // ended meanwhile
      contents.bad.push_back(path.string() + ": " + failure.what());
    }
  }
  return contents;
}

}  // namespace wkup::voice
