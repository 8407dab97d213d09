// The dialer's spool in the data directory: one file a call job in
// spool/jobs, written whole in spool/tmp, flushed and moved in by rename,
// so that a job is either there whole or not at all. The dialer rewrites a
// job the same way before and after every attempt.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wkup::voice {

struct CallJob {
  std::string id;                  // file name in spool/jobs, without .job
  std::string message;             // WKUPhhmm.zvd
  std::string number;              // as the call run passed it
  std::time_t handed = 0;          // when zfax spooled it
  std::optional<std::time_t> due;  // the wake-up time the message names
  int started = 0;                 // attempts begun
  int ended = 0;                   // attempts whose outcome is logged
  std::time_t lastStart = 0;       // when the last attempt began
  std::time_t next = 0;            // earliest time of the next attempt
  std::string last;                // the last attempt's outcome
  std::string name;                // the guest's name, from the last look at the order
};

std::filesystem::path SpoolDir(const std::filesystem::path& dataDir);
// Makes the spool's directories when missing, mode 0770 whatever the
// umask (the lock and jobs get 0660).
void MakeSpool(const std::filesystem::path& dataDir);
// The dialer's lock file in the spool.
std::filesystem::path DialerLockPath(const std::filesystem::path& dataDir);

// The time of day hour:minute nearest to now (within 12 hours).
std::time_t NearestTimeOfDay(int hour, int minute, std::time_t now);

std::string JobText(const CallJob& job);
// Fails for text that is not a whole job.
CallJob ParseJob(const std::string& id, const std::string& text);

// Adds job as a new file (giving it its id); the spool directories are
// made when missing.
void AddJob(const std::filesystem::path& dataDir, CallJob& job);
// Replaces the job's file.
void SaveJob(const std::filesystem::path& dataDir, const CallJob& job);
void RemoveJob(const std::filesystem::path& dataDir, const CallJob& job);

struct SpoolContents {
  std::vector<CallJob> jobs;     // in the order they were handed over
  std::vector<std::string> bad;  // files that hold no job, with the reason
};
SpoolContents ReadJobs(const std::filesystem::path& dataDir);

}  // namespace wkup::voice
