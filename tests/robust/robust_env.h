// Support for the robustness tests: child processes with their output,
// exit status, an optional file-size limit or an unprivileged user, data
// directories made for them, and the keys that drive an operator session.
#pragma once

#include <sys/types.h>
#include <chrono>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wkup::robust {

namespace fs = std::filesystem;

inline const std::string kWkup = WKUP_BINARY_PATH;
inline const std::string kHeadless = WKUP_HEADLESS_PATH;
inline const std::string kRecordsTool = WKUP_RECORDS_TOOL_PATH;
inline const std::string kFakeVoiceDir = fs::path(FAKE_ZFAX_PATH).parent_path().string();

// A user to run as (as root): user and group numbers, supplementary groups.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

struct RunSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  std::vector<std::string> env;  // NAME=value, over the inherited environment
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
  bool asNobody = false;         // as root: run as user and group 65534
  std::optional<Identity> as;    // as root: run as this user
  std::string input;             // standard input ("" is /dev/null)
  std::chrono::milliseconds timeout{60000};
};

struct RunOutcome {
  int exitCode = -1;  // -1 when a signal ended the program
  int signal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
};

RunOutcome RunProcess(const RunSpec& run);
// libfaketime's library (Debian package faketime), "" when it is missing.
std::string FakeTimeLibrary();
// run with its clock at when, "YYYY-MM-DD hh:mm:ss", going on from there
// (libfaketime through library; the times of files stay the real ones).
RunSpec AtTime(RunSpec run, const std::string& library, const std::string& when);
// Whether user 65534 can reach and start the programs under test.
bool NobodyCanRunTheTools();
std::string Describe(const RunOutcome& outcome);

// A fresh directory that any user may use, removed at the end.
class DataDir {
 public:
  DataDir();
  ~DataDir();
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  const fs::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  // The four pictures and a config.dat naming the fake voice program.
  void Install() const;
  void Config(const std::string& firstLine) const;

 private:
  fs::path path_;
};

// One wake-up order as an operator types it.
struct Order {
  std::string name, address, city, state, zip, phone, time;
  std::string Record() const;
};

// wkup_headless options that type the order into the add form.
std::vector<std::string> AddKeys(const Order& order);
// wkup_headless options that delete the order of that name.
std::vector<std::string> DeleteKeys(const std::string& name);
// wkup_headless options for the purge.
std::vector<std::string> PurgeKeys();
// An interactive session in dir: the keys, then Q; tail the program's arguments.
RunSpec Session(const DataDir& dir, std::vector<std::string> keys, const std::vector<std::string>& tail = {});
// The call run for the tail, the fake voice program logging to log.
RunSpec CallRun(const DataDir& dir, const std::vector<std::string>& tail, const std::string& log);

// The phone numbers that the fake voice program was given, in order.
std::vector<std::string> CalledNumbers(const std::string& log);

std::vector<std::string> RecordsOf(const std::string& bytes);

}  // namespace wkup::robust
