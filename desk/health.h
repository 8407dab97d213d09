// wkup-orders DIR status: whether the service works, for the desk and for
// monitoring (a Nagios-style plugin, a systemd timer). One summary line
// first ("WKUP OK - ..."), then a line for each part; the exit status as
// monitoring plugins give it.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/order_plans.h"
#include "records/tick_run.h"
#include "voice/dialer_state.h"
#include "voice/settings.h"
#include "voice/spool.h"

namespace wkup::desk {

enum class HealthStatus { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// A schedule whose last run ended longer ago than this is not running.
constexpr std::time_t kTickStaleSeconds = 180;
// Calls waiting longer than this past their time with no dialer running.
constexpr std::time_t kDialerLateSeconds = 120;
// A call missed or failed this recently is a warning.
constexpr std::time_t kRecentFailureSeconds = 3600;

// What the check looks at, gathered from the data directory.
struct HealthFacts {
  std::time_t now = 0;
  std::optional<TickRun> tick;  // service/tick.last
  std::string tickProblem;      // it or tick.state cannot be read, is damaged or not the service's
  std::filesystem::path settingsFile;
  std::string serviceUser;      // who runs the schedule: the owner of the service's folder
  std::string settingsProblem;  // why the service cannot use its settings; "" when it can
  voice::Settings settings;     // as read, defaults when they could not be
  int dialerPid = 0;            // the running dialer's (-1: running, pid unknown), 0: none
  std::optional<voice::DialerState> dialer;
  std::vector<voice::CallJob> jobs;
  std::size_t badJobs = 0;
  std::string callLog;           // calls.log.1, then calls.log
  std::vector<int> callMinutes;  // of each call the orders make (voice::DueCallMinutes)
  // The side store of the orders' days (records/order_plans.h): how it
  // matched, why it is damaged, its entries that name no order, and the
  // orders it dates or gives a language.
  PlanMatch planMatch = PlanMatch::NoStore;
  std::string planDamage;
  std::size_t unmatchedPlans = 0;
  std::size_t datedOrders = 0;
  std::size_t languageOrders = 0;
};

struct HealthReport {
  HealthStatus status = HealthStatus::Unknown;
  std::string text;  // the summary line, then one line for each part
};

// In the current directory, a data directory.
HealthFacts GatherHealthFacts(std::time_t now);
HealthReport JudgeHealth(const HealthFacts& facts);
// "WKUP UNKNOWN - REASON": the check could not look.
HealthReport UnknownHealth(const std::string& reason);

// The command in the current directory, a data directory: prints the
// report, returns its exit status.
int StatusHere();
// For a failure before the check could look: prints "WKUP UNKNOWN - ...",
// returns 3.
int PrintUnknownHealth(const std::string& reason);

// Whether the user uid, with its groups, may read path: each directory on
// the way searchable, the file readable (root may always).
bool UserCanRead(const std::filesystem::path& path, uid_t uid, const std::vector<gid_t>& groups);

}  // namespace wkup::desk
