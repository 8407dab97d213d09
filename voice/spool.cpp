#include "voice/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "base/account_name.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/message_name.h"
#include "base/replace_file.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "voice/due_calls.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "zfax call job 1";
constexpr const char* kSuffix = ".job";
// Jobs hold names and numbers: for the owner and the data directory's group
// (a shared data directory's set-group-ID bit is handed on to the spool).
constexpr mode_t kDirectoryMode = 0770;
constexpr mode_t kFileMode = 0660;

constexpr std::time_t kKeepEnded = 2 * 24 * 3600;

fs::path JobsDir(const fs::path& dataDir) { return SpoolDir(dataDir) / "jobs"; }
// The records of ended calls are the service's: a record another user made
// would drop that call's hand-over unplaced.
constexpr const char* kDoneName = "done";
fs::path DoneDir(const fs::path& dataDir) { return ServiceDir(dataDir) / kDoneName; }
// Where releases before the service's folder kept them, open to the group.
fs::path OldDoneDir(const fs::path& dataDir) { return SpoolDir(dataDir) / "done"; }
fs::path TempDirOf(const fs::path& dataDir) { return SpoolDir(dataDir) / "tmp"; }
fs::path OldEscalationsDir(const fs::path& dataDir) { return SpoolDir(dataDir) / "escalations"; }

constexpr const char* kEscalationHeader = "zfax escalation 1";
constexpr const char* kEscalationSuffix = ".esc";
constexpr const char* kEscalationsName = "escalations";

[[noreturn]] void NotA(const char* what, const std::string& why) {
  Fail(FailureKind::ReadFailure, std::string("not ") + what + ": " + why);
}
[[noreturn]] void NotAJob(const std::string& why) { NotA("a call job", why); }

// The spool's files: a header line, then "KEY VALUE" lines, then "end".
// Text values are percent-encoded, numbers decimal.
class SpoolFields {
 public:
  SpoolFields(const char* what, const char* header, const std::string& text) : what_(what) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != header) Bad("no header");
    bool complete = false;
    while (std::getline(lines, line)) {
      if (line == "end") {
        complete = true;
        break;
      }
      size_t blank = line.find(' ');
      if (blank == std::string::npos) Bad("bad line");
      values_[line.substr(0, blank)] = line.substr(blank + 1);
    }
    if (!complete) Bad("cut short");
  }
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  std::string Text(const std::string& key) const {
    std::optional<std::string> bytes = PercentDecode(Raw(key));
    if (!bytes) Bad("bad escape");
    return *bytes;
  }
  long long Number(const std::string& key) const {
    const std::string& text = Raw(key);
    long long value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || err != std::errc() || end != text.data() + text.size() || value < 0) Bad("bad " + key);
    return value;
  }
  [[noreturn]] void Bad(const std::string& why) const { NotA(what_, why); }

 private:
  const std::string& Raw(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) Bad("no " + key);
    return found->second;
  }
  const char* what_;
  std::map<std::string, std::string> values_;
};

// A job's new state is flushed, but not its rename over the old one: a
// power cut may bring back the state before, whole, which the dialer
// takes as it took it then (an attempt begun and not counted as ended is
// counted once as interrupted; one not yet begun is begun again). Neither
// loses the call; and the call's end, whose loss would place it again,
// is flushed (FinishJob).
// The file a rewrite replaces is kept in tmp/ for the next rewrite to
// write (only the dialer, alone under its lock, rewrites jobs): no file is
// made and removed for each (which costs the file system more, the more it
// made and removed lately).
void WriteJob(const fs::path& dataDir, const CallJob& job) {
  fs::path temp = TempDirOf(dataDir) / (job.id + kSuffix + "." + std::to_string(getpid()));
  FileReplacement file((JobsDir(dataDir) / (job.id + kSuffix)).string(), temp.string(), kFileMode,
                       (TempDirOf(dataDir) / ".spare").string());
  file.Write(JobText(job));
  file.Commit(FileReplacement::RenameFlush::Skip);
}

long long NowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Writes the job whole to a new file in tmp/, flushed as asked; returns its path.
fs::path WriteNewJob(const fs::path& dataDir, const CallJob& job, Flush flush) {
  static std::atomic<int> count{0};
  fs::path temp =
      TempDirOf(dataDir) / (job.id + "." + std::to_string(getpid()) + "." + std::to_string(++count) + ".new");
  const SmallFileOpen how{O_WRONLY | O_CREAT | O_EXCL, kFileMode};
  int fd = TryOpenSmallFile(temp, how);
  if (fd < 0 && errno == EEXIST) {
    unlink(temp.c_str());  // left by a killed process of this pid
    fd = TryOpenSmallFile(temp, how);
  }
  if (fd < 0) FailErrno("cannot make " + temp.string());
  try {
    WriteAndClose(fd, JobText(job), temp, flush);
  } catch (const Failure&) {
    unlink(temp.c_str());
    throw;
  }
  return temp;
}

// The names in dir ending in suffix, without it, sorted; none when dir is
// missing.
std::vector<std::string> SpoolNames(const fs::path& dir, const std::string& suffix) {
  std::vector<std::string> ids;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT) return ids;
    FailErrno("cannot read " + dir.string());
  }
  while (dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix))
      ids.push_back(name.substr(0, name.size() - suffix.size()));
  }
  closedir(stream);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

fs::path SpoolDir(const fs::path& dataDir) { return dataDir / "spool"; }

void MakeSpool(const fs::path& dataDir) {
  MakeDirectory(SpoolDir(dataDir), kDirectoryMode);
  MakeDirectory(JobsDir(dataDir), kDirectoryMode);
  MakeDirectory(TempDirOf(dataDir), kDirectoryMode);
}

std::string JobText(const CallJob& job) {
  std::ostringstream text;
  text << kHeader << "\n"
       << "message " << PercentEncode(job.message) << "\n"
       << "number " << PercentEncode(job.number) << "\n"
       << "handed " << job.handed << "\n";
  if (job.sequence != 0) text << "sequence " << job.sequence << "\n";
  if (job.due) text << "due " << *job.due << "\n";
  text << "started " << job.started << "\n"
       << "ended " << job.ended << "\n"
       << "last_start " << job.lastStart << "\n"
       << "next " << job.next << "\n";
  if (!job.last.empty()) text << "last " << PercentEncode(job.last) << "\n";
  if (!job.name.empty()) text << "name " << PercentEncode(job.name) << "\n";
  if (job.snoozes) text << "snoozes " << job.snoozes << "\n";
  if (!job.waiting.empty()) text << "waiting " << PercentEncode(job.waiting) << "\n";
  text << "end\n";
  return text.str();
}

CallJob ParseJob(const std::string& id, const std::string& text) {
  SpoolFields fields("a call job", kHeader, text);
  CallJob job;
  job.id = id;
  job.message = fields.Text("message");
  try {
    CheckMessageFileName(job.message);  // as the voice program checks the call run's
  } catch (const Failure& failure) {
    NotAJob(failure.what());
  }
  job.number = fields.Text("number");
  job.handed = static_cast<std::time_t>(fields.Number("handed"));
  if (fields.Has("sequence")) job.sequence = fields.Number("sequence");
  if (fields.Has("due")) job.due = static_cast<std::time_t>(fields.Number("due"));
  job.started = static_cast<int>(std::min(fields.Number("started"), 1000LL));
  job.ended = static_cast<int>(std::min(fields.Number("ended"), 1000LL));
  job.lastStart = static_cast<std::time_t>(fields.Number("last_start"));
  job.next = static_cast<std::time_t>(fields.Number("next"));
  if (fields.Has("last")) job.last = fields.Text("last");
  if (fields.Has("name")) job.name = fields.Text("name");
  if (fields.Has("snoozes")) job.snoozes = static_cast<int>(std::min(fields.Number("snoozes"), 100LL));
  if (fields.Has("waiting")) job.waiting = fields.Text("waiting");
  if (job.ended > job.started) NotAJob("more attempts ended than begun");
  return job;
}

std::string JobId(const CallJob& job) {
  std::time_t minute = job.due.value_or(job.handed);
  std::tm utc{};
  gmtime_r(&minute, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &utc);
  std::string id = std::string(stamp) + "-" + CallName(job.message, job.number);
  if (id.size() > 200) Fail(FailureKind::InvalidArgument, "the message name and the number are too long");
  return id;
}

namespace {

// What spool/jobs holds under a job's name.
enum class Held { Nothing, Job, CutShort };

// A file that is there but cannot be read is taken for a job: only one
// read whole and found no job is replaced.
Held HeldAt(const fs::path& path, const std::string& id) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) return Held::Nothing;  // the hand-over's usual case
  std::string text;
  try {
    text = ReadSmallFile(path);
  } catch (const Failure& failure) {
    return failure.kind() == FailureKind::FileNotFound ? Held::Nothing : Held::Job;
  }
  try {
    ParseJob(id, text);
    return Held::Job;
  } catch (const Failure&) {
    return Held::CutShort;
  }
}

}  // namespace

HandOver AddJob(const fs::path& dataDir, CallJob& job, Flush flush) {
  MakeSpool(dataDir);
  job.id = JobId(job);
  job.sequence = NowNanoseconds();
  if (JobEnded(dataDir, job.id)) return HandOver::Ended;
  fs::path path = JobsDir(dataDir) / (job.id + kSuffix);
  if (HeldAt(path, job.id) == Held::Job) return HandOver::Waiting;  // nothing written
  fs::path temp = WriteNewJob(dataDir, job, flush);
  // link makes the name only where none is: the same call handed over twice
  // at once gets one job.
  int linked = link(temp.c_str(), path.c_str());
  int error = errno;
  if (linked != 0 && error == EEXIST && HeldAt(path, job.id) == Held::CutShort) {
    // A job cut short (a power cut before the call run's flush) is no call:
    // this one takes its place, whole.
    if (rename(temp.c_str(), path.c_str()) == 0) {
      if (flush == Flush::ToDisk) SyncDirectory(JobsDir(dataDir).string());
      return HandOver::Added;
    }
    error = errno;
  }
  unlink(temp.c_str());
  if (linked != 0 && error == EEXIST) return HandOver::Waiting;
  if (linked != 0) {
    errno = error;
    FailErrno("cannot add " + path.string());
  }
  if (flush == Flush::ToDisk) SyncDirectory(JobsDir(dataDir).string());
  return HandOver::Added;
}

void SaveJob(const fs::path& dataDir, const CallJob& job) { WriteJob(dataDir, job); }

void FinishJob(const fs::path& dataDir, const CallJob& job) {
  // The record of the end is flushed; the job's leaving spool/jobs is not:
  // a job that a power cut brings back there beside its record is dropped
  // by the dialer unplaced (JobEnded).
  WriteServiceFile(MakeServiceDir(dataDir, kDoneName) / (job.id + kSuffix), JobText(job));
  fs::path path = JobsDir(dataDir) / (job.id + kSuffix);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno("cannot remove " + path.string());
}

bool JobEnded(const fs::path& dataDir, const std::string& id) {
  struct stat info {};
  const fs::path done = DoneDir(dataDir) / (id + kSuffix);
  if (lstat(done.c_str(), &info) == 0) return !ServiceFileProblem(done).has_value();
  // An earlier release's record counts only as the service user's own,
  // a plain file with one name.
  const fs::path old = OldDoneDir(dataDir) / (id + kSuffix);
  if (lstat(old.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
  std::optional<uid_t> service = ServiceUser(dataDir);
  return service && info.st_uid == *service;
}

void DropJob(const fs::path& dataDir, const CallJob& job) {
  fs::path path = JobsDir(dataDir) / (job.id + kSuffix);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno("cannot remove " + path.string());
  SyncDirectory(JobsDir(dataDir).string());
}

namespace {

void PurgeEndedIn(const fs::path& folder, std::time_t now) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> old;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    struct stat info {};
    if (!name.ends_with(kSuffix) || fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (now - info.st_mtime > kKeepEnded) old.push_back(name);
  }
  for (const std::string& name : old) unlinkat(dirfd(dir), name.c_str(), 0);
  closedir(dir);
}

}  // namespace

void PurgeEndedJobs(const fs::path& dataDir, std::time_t now) {
  PurgeEndedIn(DoneDir(dataDir), now);
  PurgeEndedIn(OldDoneDir(dataDir), now);
  rmdir(OldDoneDir(dataDir).c_str());  // once the last of them is gone
}

namespace {

// The order of jobs: as they were handed over, by id among equals.
bool HandedBefore(const CallJob& a, const CallJob& b) {
  return std::tie(a.handed, a.sequence, a.id) < std::tie(b.handed, b.sequence, b.id);
}

// The job of id in spool/jobs; nothing when it is gone (ended meanwhile),
// or, with bad its reason, when its file holds no job.
std::optional<CallJob> ReadJobFile(const fs::path& dataDir, const std::string& id, std::string& bad) {
  fs::path path = JobsDir(dataDir) / (id + kSuffix);
  try {
    return ParseJob(id, ReadSmallFile(path));
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::FileNotFound) bad = path.string() + ": " + failure.what();
    return std::nullopt;
  }
}

// Every job of spool/jobs in the order they were handed over, and by id
// the reasons of the files that hold none.
void ReadEveryJob(const fs::path& dataDir, std::vector<CallJob>& jobs, std::map<std::string, std::string>& bad) {
  for (const std::string& id : SpoolNames(JobsDir(dataDir), kSuffix)) {
    std::string why;
    if (std::optional<CallJob> job = ReadJobFile(dataDir, id, why))
      jobs.push_back(std::move(*job));
    else if (!why.empty())
      bad[id] = why;
  }
  std::sort(jobs.begin(), jobs.end(), HandedBefore);
}

}  // namespace

SpoolContents ReadJobs(const fs::path& dataDir) {
  SpoolContents contents;
  std::map<std::string, std::string> bad;
  ReadEveryJob(dataDir, contents.jobs, bad);
  for (const auto& [id, why] : bad) contents.bad.push_back(why);
  return contents;
}

const SpoolContents& JobIndex::Read(SpoolWatch& watch) {
  std::set<std::string> names;
  if (!watch.TakeChanged(names) || !read_) {
    contents_.jobs.clear();
    bad_.clear();
    ReadEveryJob(dataDir_, contents_.jobs, bad_);
    byId_.clear();
    for (const CallJob& job : contents_.jobs) byId_.emplace(job.id, job);
    ListBad();
    read_ = true;
    return contents_;
  }
  for (const std::string& name : names) ReadOne(name);
  return contents_;
}

void JobIndex::ReadOne(const std::string& fileName) {
  if (fileName.size() <= std::strlen(kSuffix) || !fileName.ends_with(kSuffix)) return;
  const std::string id = fileName.substr(0, fileName.size() - std::strlen(kSuffix));
  std::string bad;
  std::optional<CallJob> job = ReadJobFile(dataDir_, id, bad);
  Remove(id);
  if (job) Place(*job);
  if (bad_.erase(id) > 0 || !bad.empty()) {
    if (!bad.empty()) bad_[id] = bad;
    ListBad();
  }
}

void JobIndex::Place(const CallJob& job) {
  std::vector<CallJob>& jobs = contents_.jobs;
  jobs.insert(std::upper_bound(jobs.begin(), jobs.end(), job, HandedBefore), job);
  byId_.emplace(job.id, job);
}

void JobIndex::Remove(const std::string& id) {
  auto known = byId_.find(id);
  if (known == byId_.end()) return;
  std::vector<CallJob>& jobs = contents_.jobs;
  auto at = std::lower_bound(jobs.begin(), jobs.end(), known->second, HandedBefore);
  if (at != jobs.end() && at->id == id) jobs.erase(at);
  byId_.erase(known);
}

void JobIndex::ListBad() {
  contents_.bad.clear();
  for (const auto& [id, bad] : bad_) contents_.bad.push_back(bad);
}

std::string EscalationFileText(const PendingEscalation& escalation) {
  std::ostringstream text;
  text << kEscalationHeader << "\n"
       << "message " << PercentEncode(escalation.message) << "\n"
       << "number " << PercentEncode(escalation.number) << "\n"
       << "name " << PercentEncode(escalation.name) << "\n"
       << "entry " << PercentEncode(escalation.entry) << "\n"
       << "address " << PercentEncode(escalation.address) << "\n"
       << "next " << escalation.next << "\n"
       << "round " << escalation.round << "\n"
       << "since " << escalation.since << "\n"
       << "not_before " << escalation.notBefore << "\n"
       << "busy " << escalation.busy << "\n"
       << "end\n";
  return text.str();
}

PendingEscalation ParseEscalation(const std::string& id, const std::string& text) {
  SpoolFields fields("an escalation", kEscalationHeader, text);
  PendingEscalation escalation;
  escalation.id = id;
  escalation.message = fields.Text("message");
  escalation.number = fields.Text("number");
  escalation.name = fields.Text("name");
  // An earlier release's file has the whole text instead, never spoken again.
  if (fields.Has("entry"))
    escalation.entry = fields.Text("entry");
  else if (!fields.Has("text"))
    fields.Bad("no entry");
  if (fields.Has("address")) escalation.address = fields.Text("address");
  escalation.next = static_cast<size_t>(std::min(fields.Number("next"), 1000LL));
  escalation.round = static_cast<int>(std::min(fields.Number("round"), 1000LL));
  if (fields.Has("since")) escalation.since = static_cast<std::time_t>(fields.Number("since"));
  if (fields.Has("not_before")) escalation.notBefore = static_cast<std::time_t>(fields.Number("not_before"));
  if (fields.Has("busy")) escalation.busy = static_cast<int>(std::min(fields.Number("busy"), 1000LL));
  if (escalation.round < 1) fields.Bad("bad round");
  return escalation;
}

fs::path EscalationsDir(const fs::path& dataDir) { return ServiceDir(dataDir) / kEscalationsName; }

void SaveEscalation(const fs::path& dataDir, const PendingEscalation& escalation) {
  const fs::path dir = MakeServiceDir(dataDir, kEscalationsName);
  WriteServiceFile(dir / (escalation.id + kEscalationSuffix), EscalationFileText(escalation));
}

void EndEscalation(const fs::path& dataDir, const std::string& id) {
  fs::path path = EscalationsDir(dataDir) / (id + kEscalationSuffix);
  if (unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return;  // never kept, or ended already
    FailErrno("cannot remove " + path.string());
  }
  SyncDirectory(EscalationsDir(dataDir).string());
}

PendingEscalations ReadEscalations(const fs::path& dataDir) {
  PendingEscalations pending;
  for (const std::string& id : SpoolNames(EscalationsDir(dataDir), kEscalationSuffix)) {
    fs::path path = EscalationsDir(dataDir) / (id + kEscalationSuffix);
    // Named as written (escaped where it is shown), as the other reasons are.
    if (std::optional<std::string> problem = ServiceFileProblem(path)) {
      pending.bad.push_back({id, "refused " + path.string() + ": " + *problem});
      continue;
    }
    try {
      std::optional<std::string> text = ReadServiceFile(path);
      if (text) pending.escalations.push_back(ParseEscalation(id, *text));
    } catch (const Failure& failure) {
      if (failure.kind() == FailureKind::FileNotFound) continue;
      // A refusal names the path itself.
      std::string what = failure.what();
      pending.bad.push_back({id, what.starts_with("refused ") ? what : path.string() + ": " + what});
    }
  }
  return pending;
}

PendingEscalations ReadOldEscalations(const fs::path& dataDir, uid_t serviceUser) {
  PendingEscalations pending;
  const fs::path dir = OldEscalationsDir(dataDir);
  for (const std::string& id : SpoolNames(dir, kEscalationSuffix)) {
    const fs::path path = dir / (id + kEscalationSuffix);
    int fd = TryOpenSmallFile(path, {O_RDONLY, 0});
    try {
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) FailSmallFileOpen(path, {O_RDONLY, 0});
      struct stat info {};
      if (fstat(fd, &info) != 0) FailErrno("cannot read the attributes of " + path.string());
      const std::string refused = "refused " + path.string() + ": ";
      if (info.st_uid != serviceUser)
        Fail(FailureKind::Io, refused + "it belongs to " + UserText(info.st_uid) + ", not to the service user " +
                                  UserText(serviceUser));
      if ((info.st_mode & S_IWOTH) != 0) Fail(FailureKind::Io, refused + "it is writable by everyone");
      const int owned = fd;
      fd = -1;  // closed by the read, whatever its end
      std::string text = ReadOpenSmallFile(owned, path);
      PendingEscalation escalation = ParseEscalation(id, text);
      escalation.entry.clear();  // the group could write it: its words are made again
      escalation.address.clear();
      pending.escalations.push_back(escalation);
    } catch (const Failure& failure) {
      if (fd >= 0) close(fd);
      std::string what = failure.what();
      pending.bad.push_back({id, what.starts_with("refused ") ? what : path.string() + ": " + what});
    }
  }
  return pending;
}

void EndOldEscalation(const fs::path& dataDir, const std::string& id) {
  const fs::path dir = OldEscalationsDir(dataDir);
  fs::path path = dir / (id + kEscalationSuffix);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno("cannot remove " + path.string());
  rmdir(dir.c_str());  // once empty: the releases after it keep none there
}

SpoolWatch::SpoolWatch(const fs::path& dataDir) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // Jobs arrive by link (zfax) or rename (zfax and the dialer), are replaced
  // by rename and leave by rename (to done/) or removal; a file written
  // there in place (by hand) is looked at again once it is closed.
  if (inotify_add_watch(fd_, JobsDir(dataDir).c_str(),
                        IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

SpoolWatch::~SpoolWatch() {
  if (fd_ >= 0) close(fd_);
}

void SpoolWatch::Drain() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_IGNORED) lost_ = true;  // the directory went
      if (event->mask & IN_Q_OVERFLOW) overflowed_ = true;
      if (event->len > 0) changed_.insert(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool SpoolWatch::TakeChanged(std::set<std::string>& names) {
  names.swap(changed_);
  changed_.clear();
  const bool complete = Works() && !overflowed_;
  overflowed_ = false;
  return complete;
}

bool SpoolWatch::Ready() const {
  if (!Works()) return false;
  pollfd watch{fd_, POLLIN, 0};
  return poll(&watch, 1, 0) > 0;
}

void SpoolWatch::Wait(std::chrono::milliseconds timeout) const {
  if (!Works()) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd watch{fd_, POLLIN, 0};
  poll(&watch, 1, static_cast<int>(std::min<long long>(timeout.count(), 24LL * 3600 * 1000)));
}

}  // namespace wkup::voice
