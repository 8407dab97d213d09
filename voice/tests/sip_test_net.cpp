#include "voice/tests/sip_test_net.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/failure.h"
#include "base/subprocess.h"
#include "voice/dialer.h"

extern char** environ;

namespace wkup::voice::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Background::Background(const std::vector<std::string>& argv, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // A process group of its own: a stop reaches the workers a server forks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int err = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) pid_ = -1;
  group_ = pid_;
}

int Background::WaitExit(std::chrono::milliseconds timeout) {
  for (auto end = Clock::now() + timeout; pid_ > 0; std::this_thread::sleep_for(50ms)) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_)
      pid_ = -1;
    else if (Clock::now() >= end)
      break;
  }
  return pid_ > 0 ? -1 : (WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_));
}

// SIGTERM to the whole group, then, after a bound, SIGKILL: a server hung
// in its own shutdown (kamailio has been) or a worker left behind by its
// main process is ended all the same.
void Background::Stop() {
  if (group_ <= 0) return;
  if (pid_ > 0) {
    kill(-group_, SIGTERM);
    if (WaitExit(5s) < 0) {
      kill(-group_, SIGKILL);
      WaitExit(5s);
    }
  }
  kill(-group_, SIGKILL);  // workers that outlived the main process, also one reaped before
  group_ = -1;
}

void StopDialerOf(const fs::path& dataDir) {
  const pid_t dialer = RunningDialer(dataDir);
  if (dialer <= 0) return;
  const pid_t group = getpgid(dialer);
  const pid_t target = group > 0 ? -group : dialer;
  kill(target, SIGTERM);
  for (auto end = Clock::now() + 10s; Clock::now() < end && kill(target, 0) == 0;)
    std::this_thread::sleep_for(50ms);
  kill(target, SIGKILL);
}

bool Succeeds(const std::vector<std::string>& argv) {
  try {
    RunToSuccess(argv, std::chrono::seconds(60));
    return true;
  } catch (const Failure&) {
    return false;
  }
}

std::string MakeNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace (needs root)";
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "zfx0", "type", "veth", "peer", "name", "zfx1"},
      {"ip", "addr", "add", std::string(kZfaxAddress) + "/24", "dev", "zfx0"},
      {"ip", "addr", "add", std::string(kPhoneAddress) + "/24", "dev", "zfx1"},
      {"ip", "link", "set", "zfx0", "up"},
      {"ip", "link", "set", "zfx1", "up"},
  };
  for (const auto& step : steps)
    if (!Succeeds(step)) return "cannot set up the namespace's network";
  return "";
}

bool OnPath(const std::string& tool) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

std::string MissingTool(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools)
    if (!OnPath(tool)) return tool;
  return "";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool InstallPictures(const fs::path& builtImages, const fs::path& dir) {
  for (const char* picture : {"wkupmain.ovl", "wkupinp.ovl", "brenvale.ovl", "sorquen2.ovl"}) {
    fs::path built = builtImages / picture;
    if (!fs::exists(built)) return false;
    fs::copy_file(built, dir / picture, fs::copy_options::overwrite_existing);
  }
  return true;
}

std::string AwaitLines(const fs::path& file, const std::string& text, int count, std::chrono::seconds timeout) {
  std::string log;
  for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
    log.clear();
    std::ifstream in(file, std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    int found = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++found;
    if (found >= count) break;
  }
  return log;
}

SoundStat Measure(const fs::path& wav) {
  Subprocess sox({"sox", wav.string(), "-n", "stat"});
  std::string output = sox.ReadAll();
  sox.Wait();
  SoundStat stat;
  for (const std::string& line : Lines(output)) {
    if (line.rfind("Length (seconds):", 0) == 0) stat.seconds = std::stod(line.substr(17));
    if (line.rfind("RMS     amplitude:", 0) == 0) stat.rms = std::stod(line.substr(18));
    if (line.rfind("Rough   frequency:", 0) == 0) stat.frequency = std::stod(line.substr(18));
  }
  return stat;
}

std::vector<fs::path> HeardRecordings(const fs::path& dir) {
  std::vector<fs::path> heard;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().string().ends_with("-dec.wav")) heard.push_back(entry.path());
  std::sort(heard.begin(), heard.end());
  return heard;
}

}  // namespace wkup::voice::testing
