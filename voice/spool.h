// The dialer's spool in the data directory: one file a call job in
// spool/jobs, written whole in spool/tmp, flushed and moved in by rename,
// so that a job is either there whole or not at all. The dialer rewrites a
// job the same way before and after every attempt, but for the flush of
// the rename (SaveJob).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/small_file.h"

namespace wkup::voice {

struct CallJob {
  std::string id;                  // file name in spool/jobs, without .job: the minute and the call
  std::string message;             // WKUPhhmm.zvd
  std::string number;              // as the call run passed it
  std::time_t handed = 0;          // when zfax spooled it
  long long sequence = 0;          // the hand-over's moment in nanoseconds: the order of jobs
  std::optional<std::time_t> due;  // the wake-up time the message names
  int started = 0;                 // attempts begun
  int ended = 0;                   // attempts whose outcome is logged
  std::time_t lastStart = 0;       // when the last attempt began
  std::time_t next = 0;            // earliest time of the next attempt
  std::string last;                // the last attempt's outcome
  std::string name;                // the guest's name, from the last look at the order
  int snoozes = 0;                 // times the guest asked to be called again
  std::string waiting;             // why it waits (a message that cannot be made, no engine), "" when it does not

  bool operator==(const CallJob&) const = default;
};

std::filesystem::path SpoolDir(const std::filesystem::path& dataDir);
// Makes the spool's directories when missing, with mode 0770 whatever the
// umask, set-group-ID in a set-group-ID data directory (the lock and the
// jobs get 0660).
void MakeSpool(const std::filesystem::path& dataDir);


std::string JobText(const CallJob& job);
// Fails for text that is not a whole job.
CallJob ParseJob(const std::string& id, const std::string& text);

// The job's name: the minute it is due (UTC, the hand-over's minute when the
// message names no time of day) and the call's name (CallName,
// voice/due_calls.h: the message and the number's dial string), so that one
// call has one name.
std::string JobId(const CallJob& job);

// What became of a hand-over.
enum class HandOver {
  Added,    // a new job
  Waiting,  // the same call is in the spool already: dropped
  Ended,    // the same call ended already (service/done): dropped
};
// Adds job (giving it its id and sequence) as a new file, written whole in
// spool/tmp and linked into spool/jobs, so that of two hand-overs of the
// same call only one is ever added; the spool directories are made when
// missing. Flushed to disk (the file, then spool/jobs) unless flush is
// Flush::No, for a hand-over whose caller flushes the file system for it
// (base/deferred_flush.h); a power cut before that flush may leave the
// job's name over bytes cut short, which the next hand-over of the call
// replaces (never a job read whole).
HandOver AddJob(const std::filesystem::path& dataDir, CallJob& job, Flush flush = Flush::ToDisk);
// Replaces the job's file: written whole and flushed, then renamed over it;
// the rename is not flushed, so that a power cut may leave the job as it
// was before, whole (never a lost job).
void SaveJob(const std::filesystem::path& dataDir, const CallJob& job);
// Records the job of a call that ended in service/done (the service user's
// folder, base/service_dir.h), which keeps it as the record that the call
// was made (a later hand-over of it is dropped, and so is the job itself
// where a power cut leaves it in spool/jobs too), and removes it from
// spool/jobs: the record is flushed, the removal not.
void FinishJob(const std::filesystem::path& dataDir, const CallJob& job);
// Whether the call of this id ended already: a record in service/done as
// its readers take it, or an earlier release's in spool/done that the
// service user made. Another user's record counts for nothing.
bool JobEnded(const std::filesystem::path& dataDir, const std::string& id);
// Removes the job of a call that must not be made (an ended call handed
// over again).
void DropJob(const std::filesystem::path& dataDir, const CallJob& job);
// Removes the ended jobs kept longer than two days.
void PurgeEndedJobs(const std::filesystem::path& dataDir, std::time_t now);

// A desk call for a call that woke nobody (escalate), kept in the
// service's own folder, DIR/service/escalations (base/service_dir.h:
// written by the dialer alone, taken only where the service user wrote
// it), from the moment that call ends until a desk telephone acknowledged
// it or every round was called, so that a dialer that ends meanwhile is
// followed by one that goes on with it.
struct PendingEscalation {
  std::string id;       // the ended call's job id
  std::string message;  // of the ended call, as its job had them
  std::string number;
  std::string name;
  // What the desk hears of this call (DeskEntry, voice/escalation.h): the
  // guest's name and number, and the address, as words; entry "" when both
  // are to be made again from the fields above (a file of an earlier
  // release, whose text is never spoken).
  std::string entry;
  std::string address;
  size_t next = 0;            // index into escalate of the number to call
  int round = 1;
  std::time_t since = 0;      // when the call ended: the order in which the desk hears of them
  std::time_t notBefore = 0;  // not called before then (the pause between two rounds)
  int busy = 0;               // times in a row the number `next` was busy

  bool operator==(const PendingEscalation&) const = default;
};
std::string EscalationFileText(const PendingEscalation& escalation);
// Fails for text that is not a whole pending escalation.
PendingEscalation ParseEscalation(const std::string& id, const std::string& text);
// DIR/service/escalations.
std::filesystem::path EscalationsDir(const std::filesystem::path& dataDir);
// Replaces the escalation's file (the folder made as the service's when
// missing); fails where the folder is not this user's alone.
void SaveEscalation(const std::filesystem::path& dataDir, const PendingEscalation& escalation);
// Removes the file of an escalation that ended, or of one that cannot be
// read (never following it).
void EndEscalation(const std::filesystem::path& dataDir, const std::string& id);

struct PendingEscalations {
  struct Unreadable {
    std::string id;    // for EndEscalation (EndOldEscalation)
    std::string what;  // "PATH: REASON", or "refused PATH: REASON"
  };
  std::vector<PendingEscalation> escalations;  // by id: in the order of the calls' minutes
  std::vector<Unreadable> bad;                 // the files that hold none, or none of the service's
};
// The escalations of DIR/service/escalations; a file there that is not
// the service user's (base/service_dir.h's reader) is among bad, refused.
PendingEscalations ReadEscalations(const std::filesystem::path& dataDir);

// Where releases before the service's folder kept them: spool/escalations,
// which every operator of the group may write. Only a file of serviceUser,
// a regular file that nobody else may have replaced, is taken, and never
// its text: entry and address are left "" to be made again. Any other is among bad,
// refused with the reason.
PendingEscalations ReadOldEscalations(const std::filesystem::path& dataDir, uid_t serviceUser);
// Removes the old file id, and the old folder once it is empty.
void EndOldEscalation(const std::filesystem::path& dataDir, const std::string& id);

struct SpoolContents {
  std::vector<CallJob> jobs;     // in the order they were handed over
  std::vector<std::string> bad;  // files that hold no job, with the reason
};
SpoolContents ReadJobs(const std::filesystem::path& dataDir);

// Notice of changes in spool/jobs (inotify): jobs arriving, replaced and
// leaving, by any process, so that the dialer starts a call as soon as its
// job is there instead of looking on a timer, and reads only the jobs that
// changed. Without inotify (or once the directory is gone) Works() is false
// and the dialer looks on a timer.
class SpoolWatch {
 public:
  explicit SpoolWatch(const std::filesystem::path& dataDir);
  ~SpoolWatch();
  SpoolWatch(const SpoolWatch&) = delete;
  SpoolWatch& operator=(const SpoolWatch&) = delete;

  bool Works() const { return fd_ >= 0 && !lost_; }
  // Readable while a notice is waiting.
  int Fd() const { return Works() ? fd_ : -1; }
  // Takes the notices waiting; read the spool after this, not before.
  void Drain();
  // Whether a notice is waiting.
  bool Ready() const;
  // Waits at most timeout for a notice (a signal ends it too).
  void Wait(std::chrono::milliseconds timeout) const;
  // The file names in spool/jobs that the notices taken since the last
  // call named; false when they may not name every change (the watch does
  // not work, or lost notices): then every job is to be read.
  bool TakeChanged(std::set<std::string>& names);

 private:
  int fd_ = -1;
  bool lost_ = false;
  bool overflowed_ = false;
  std::set<std::string> changed_;
};

// The jobs of spool/jobs as ReadJobs reads them, for the dialer, which
// looks at them after every event: read whole the first time and whenever
// the watch cannot name what changed, otherwise only the files it names.
class JobIndex {
 public:
  explicit JobIndex(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}
  // The jobs now; valid until the next Read.
  const SpoolContents& Read(SpoolWatch& watch);

 private:
  void ReadOne(const std::string& fileName);
  void Place(const CallJob& job);
  void Remove(const std::string& id);
  void ListBad();
  std::filesystem::path dataDir_;
  bool read_ = false;
  SpoolContents contents_;                   // the jobs in the order they were handed over
  std::map<std::string, CallJob> byId_;      // the same jobs by id
  std::map<std::string, std::string> bad_;   // files that hold no job, by id: "PATH: REASON"
};

}  // namespace wkup::voice
