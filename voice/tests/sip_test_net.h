// What the end-to-end SIP tests share: a private network namespace, programs
// run in the background, and measuring what a telephone recorded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace wkup::voice::testing {

// The engine's side of the namespace's veth pair and the telephones' side.
constexpr char kZfaxAddress[] = "10.201.7.1";
constexpr char kPhoneAddress[] = "10.201.7.2";

// A background program in a process group of its own whose output goes to
// a file; the group is stopped with SIGTERM, then killed after a bound,
// when destroyed.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::filesystem::path& output);
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Waits up to timeout for the end; the exit status (128 + signal), or -1.
  int WaitExit(std::chrono::milliseconds timeout);
  void Stop();

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;  // kept after the main process is reaped: its workers may outlive it
  int status_ = 0;
};

// Ends the dialer that holds dataDir's spool, with its call engine: SIGTERM
// to its process group, then, after a bound, SIGKILL. A dialer that zfax
// started lives on after the test otherwise, until it has been idle a
// minute.
void StopDialerOf(const std::filesystem::path& dataDir);

// Runs argv to a successful end (within a minute).
bool Succeeds(const std::vector<std::string>& argv);

// Moves the calling process into a new network namespace with lo and the
// veth pair zfx0/zfx1 up. Why that cannot be had, or "" once it is set up.
std::string MakeNamespace();

bool OnPath(const std::string& tool);
// The first of tools that is not installed, or "".
std::string MissingTool(const std::vector<std::string>& tools);

std::vector<std::string> Lines(const std::string& text);

// Copies the call run's screen pictures from builtImages into dir; false
// when one is not built.
bool InstallPictures(const std::filesystem::path& builtImages, const std::filesystem::path& dir);

// Waits until file holds count lines containing text (or timeout passes);
// returns what it holds.
std::string AwaitLines(const std::filesystem::path& file, const std::string& text, int count,
                       std::chrono::seconds timeout);

struct SoundStat {
  double seconds = 0;
  double rms = 0;
  double frequency = 0;  // sox's rough frequency: zero crossings over the whole length
};
SoundStat Measure(const std::filesystem::path& wav);

// The recordings of what the far end sent ("...-dec.wav") in dir, sorted.
std::vector<std::filesystem::path> HeardRecordings(const std::filesystem::path& dir);

}  // namespace wkup::voice::testing
