// What the health check looks at, gathered from the data directory.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/call_line.h"
#include "base/config_file.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "desk/health.h"
#include "desk/orders.h"
#include "voice/dialer.h"
#include "voice/due_calls.h"

namespace wkup::desk {

namespace fs = std::filesystem;

namespace {

// The user's name and groups.
struct User {
  uid_t uid = 0;
  std::string name;
  std::vector<gid_t> groups;
};

User UserOf(uid_t uid) {
  User user{uid, std::to_string(uid), {}};
  if (struct passwd* entry = getpwuid(uid)) {
    user.name = entry->pw_name;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    user.groups = groups;
  }
  return user;
}

// The voice program of the settings' directory, followed through its links.
bool PackagedVoiceProgram(const fs::path& dir) {
  std::error_code error;
  fs::path program = fs::canonical(dir / "zfax", error);
  return !error && voice::InstalledByPackage(program.parent_path());
}

void GatherSettings(HealthFacts& facts, uid_t serviceUid) {
  fs::path dir;
  try {
    dir = ReadProgramDir();
  } catch (const Failure& failure) {
    facts.settingsProblem = failure.what();
    return;
  }
  facts.settingsFile = fs::absolute(fs::path(dir) / "zfax.conf").lexically_normal();
  facts.packageLayout = PackagedVoiceProgram(dir);
  User service = UserOf(serviceUid);
  facts.serviceUser = service.name;
  std::error_code missing;
  if (!fs::exists(facts.settingsFile, missing)) {
    facts.settings = voice::DefaultSettings(dir);
    return;
  }
  if (!UserCanRead(facts.settingsFile, service.uid, service.groups)) {
    facts.settingsProblem = "user " + service.name + " cannot read " + facts.settingsFile.string();
    return;
  }
  try {
    facts.settings = voice::LoadSettings(dir);
  } catch (const Failure& failure) {
    // What this user may not read, the service may: only a failure to parse counts.
    if (access(facts.settingsFile.c_str(), R_OK) == 0) facts.settingsProblem = failure.what();
  }
}

// The file's bytes; none when it is missing. Any other failure is the
// check's: it cannot tell which calls were made.
std::string ReadCallLog(const char* name) {
  std::optional<std::string> read = ReadSmallFileIfThere(name, kLogFileBound);
  return read ? *read : std::string();
}

std::optional<DiskSpace> DiskSpaceOf(const fs::path& dir) {
  struct statvfs disk {};
  if (statvfs(dir.c_str(), &disk) != 0) return std::nullopt;
  DiskSpace space;
  space.freeBytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  // A file system that counts no inodes (btrfs) has as many as it needs.
  space.inodesLeft = disk.f_files == 0 || disk.f_favail > 0;
  return space;
}

// The most entries of the service's folder looked at.
constexpr std::size_t kServiceEntriesMost = 100000;

// Each file of the service's folder as its readers take it: only what the
// service user wrote there.
void GatherServiceFiles(HealthFacts& facts, const fs::path& dataDir) {
  const fs::path dir = ServiceDir(dataDir);
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return;
  facts.serviceDir = true;
  fs::recursive_directory_iterator entries(dir, fs::directory_options::none, error);
  for (std::size_t seen = 0; !error && entries != fs::recursive_directory_iterator() && seen < kServiceEntriesMost;
       entries.increment(error), ++seen) {
    if (entries->is_directory(error) && !entries->is_symlink(error)) continue;
    ++facts.serviceFiles;
    try {
      CheckServiceFile(entries->path());
    } catch (const Failure& failure) {
      facts.serviceRefusals.push_back(failure.what());
    }
  }
  if (error) facts.serviceRefusals.push_back("cannot read " + dir.string() + ": " + error.message());
}

void GatherOrders(HealthFacts& facts) {
  OrderPlans plans;
  std::vector<Order> orders = ReadLiveOrders(&plans);
  facts.callMinutes = voice::DueCallMinutes(orders);
  facts.todaysOrders = DueBetween(orders, 0, 24 * 60 - 1, plans, LocalDate(facts.now));
  struct stat st {};
  if (stat(kRecordFileName, &st) == 0) facts.ordersChanged = st.st_mtime;
  facts.planMatch = plans.match;
  facts.planDamage = plans.damage;
  facts.unmatchedPlans = plans.unmatched.size();
  for (const auto& [number, plan] : plans.byRecord) {
    facts.datedOrders += plan.days != OrderDays::Daily;
    facts.languageOrders += !plan.language.empty();
  }
}

}  // namespace

bool UserCanRead(const fs::path& path, uid_t uid, const std::vector<gid_t>& groups) {
  auto allows = [&](const fs::path& at, mode_t ownerBit, mode_t groupBit, mode_t otherBit) {
    struct stat st {};
    if (stat(at.c_str(), &st) != 0) return false;
    if (uid == 0) return true;
    if (st.st_uid == uid) return (st.st_mode & ownerBit) != 0;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode & groupBit) != 0;
    return (st.st_mode & otherBit) != 0;
  };
  fs::path full = fs::absolute(path).lexically_normal();
  for (fs::path dir = full.parent_path();; dir = dir.parent_path()) {
    if (!allows(dir, S_IXUSR, S_IXGRP, S_IXOTH)) return false;
    if (dir == dir.root_path() || dir.empty()) break;
  }
  return allows(full, S_IRUSR, S_IRGRP, S_IROTH);
}

HealthFacts GatherHealthFacts(std::time_t now) {
  HealthFacts facts;
  facts.now = now;
  const fs::path dir = fs::current_path();
  facts.dataDir = dir;
  // The service user owns the service's folder; without one, this user runs it.
  const uid_t serviceUid = ServiceUser(dir).value_or(getuid());
  try {
    facts.tick = ReadTickRun(TickRunPath(dir));
    CheckServiceFile(TickStatePath(dir));
  } catch (const Failure& failure) {
    facts.tickProblem = failure.what();
  }
  GatherSettings(facts, serviceUid);
  facts.disk = DiskSpaceOf(dir);
  facts.dialerPid = voice::RunningDialer(dir);
  facts.dialer = voice::ReadDialerState(dir);
  // The spool before the log: a call that ends in between is in the log.
  voice::SpoolContents spool = voice::ReadJobs(dir);
  facts.jobs = spool.jobs;
  facts.badJobs = spool.bad.size();
  facts.callLog = ReadCallLog(kRotatedCallLogName) + ReadCallLog(kCallLogName);
  GatherOrders(facts);
  GatherServiceFiles(facts, dir);
  return facts;
}

}  // namespace wkup::desk
