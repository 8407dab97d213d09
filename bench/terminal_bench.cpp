// Terminal figures of the real wkup in a pseudo-terminal (xterm-256color
// under libvterm): bytes of one fade step and the title sequence's length,
// bytes for the change from the menu to the add form and for one character
// typed into a box, CPU used while the menu waits 10 s for a key, and how
// soon a lone Esc arrives. Usage: terminal_bench [seconds of the CPU wait]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "tests/pty/data_dir.h"
#include "tests/pty/pty_session.h"
#include "tests/pty/terminal_bytes.h"

namespace {

using namespace wkup::pty;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Fields after the name start at state (3); utime is 14, stime 15.
  double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t WhiteSets(const Session& s) {
  std::size_t n = 0;
  for (const PaletteSet& set : PaletteSets(s.Output())) n += set.slot == 15;
  return n;
}

// The bytes a key makes the program send, once it has settled.
std::size_t BytesForKey(Session& s, const std::string& key) {
  std::size_t mark = s.Output().size();
  s.Send(key);
  s.WaitUntil([&] { return s.Output().size() > mark; }, std::chrono::milliseconds(2000));
  s.Settle(std::chrono::milliseconds(300));
  return s.Output().size() - mark;
}

void TitleAndScreens(int cpuSeconds) {
  TempDir dir;
  if (!InstallDataDir(dir.path, WKUP_PICTURES_DIR)) {
    std::printf("pictures not built under %s: nothing measured\n", WKUP_PICTURES_DIR);
    return;
  }
  Options options;
  options.argv = {WKUP_BINARY};
  options.cwd = dir.path;
  Clock::time_point start = Clock::now();
  Session s(options);
  const std::size_t kWhiteSets = TitleWhites().size();
  if (!s.WaitUntil([&] { return WhiteSets(s) >= kWhiteSets; }, std::chrono::milliseconds(30000))) {
    std::printf("title sequence did not finish (%zu palette steps seen)\n", WhiteSets(s));
    return;
  }
  double fades = Seconds(Clock::now() - start);
  s.Settle(std::chrono::milliseconds(1500));  // the last Pause(1), then the menu
  double title = Seconds(Clock::now() - start) - 1.5;
  std::vector<std::size_t> steps = PaletteStepBytes(s.Output());
  std::size_t total = std::accumulate(steps.begin(), steps.end(), std::size_t{0});
  std::printf(
      "fade step, terminal redefines colours: %zu bytes at most, %.0f on average over %zu steps (target <= 600)\n",
      *std::max_element(steps.begin(), steps.end()),
      static_cast<double>(total) / static_cast<double>(steps.size()), steps.size());
  std::printf("title sequence: %.2f s to the last fade step, about %.2f s with the last pause; %zu bytes in all\n",
              fades, title, s.Output().size());

  double cpuBefore = CpuSeconds(s.Pid());
  Clock::time_point waitStart = Clock::now();
  sleep(static_cast<unsigned>(cpuSeconds));
  double cpu = CpuSeconds(s.Pid()) - cpuBefore;
  double wall = Seconds(Clock::now() - waitStart);
  std::printf("CPU while the menu waits %.1f s for a key: %.3f s, %.3f%% of one core (target < 1%%)\n", wall, cpu,
              100.0 * cpu / wall);

  std::printf("menu to add form: %zu bytes (target <= 8192)\n", BytesForKey(s, "A"));
  std::vector<std::size_t> typed;
  for (const char* key : {"J", "o", "h", "n"}) typed.push_back(BytesForKey(s, key));
  std::printf("one character typed into a box: %zu, %zu, %zu, %zu bytes (target <= 20)\n", typed[0], typed[1],
              typed[2], typed[3]);
}

void EscLatency() {
  TempDir dir;
  std::string log = dir.path + "/keys.log";
  Options options;
  options.argv = {WKUP_TERMINAL_PROBE, "keys", log};
  Session s(options);
  if (!s.WaitForText("KEYS READY")) return;
  std::vector<double> latencies;
  for (int i = 0; i < 10; ++i) {
    Clock::time_point sent = Clock::now();
    s.Send("\x1b");
    auto logged = [&] {
      std::ifstream in(log);
      int code, n = 0;
      while (in >> code) ++n;
      return n == i + 1;
    };
    if (!s.WaitUntil(logged, std::chrono::milliseconds(2000))) return;
    latencies.push_back(1000 * Seconds(Clock::now() - sent));
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("lone Esc to key: %.1f ms median, %.1f ms at most\n", latencies[latencies.size() / 2],
              latencies.back());
  s.Send("\x03");
}

}  // namespace

int main(int argc, char** argv) {
  int cpuSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
  TitleAndScreens(cpuSeconds);
  EscLatency();
  return 0;
}
