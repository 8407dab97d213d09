// The bytes that two programs of Debian send for one character typed into a
// line of text, in the same pseudo-terminal (xterm-256color under libvterm,
// 80x25) as terminal_bench's figure for wkup: nano editing a file and
// dialog's input box. A program that is not installed is named and skipped.
// Usage: peer_typing_bench
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/pty/pty_session.h"

namespace {

using namespace wkup::pty;

// The program's path as the shell finds it, or "".
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// Starts the program, lets it draw its screen, then types four characters
// one at a time: the bytes each made the program send once it settled.
void Measure(const char* label, const std::string& name, std::vector<std::string> arguments) {
  std::string program = FindProgram(name);
  if (program.empty()) {
    std::printf("%s not installed: not measured (scripts/deps.sh installs it)\n", label);
    return;
  }
  TempDir dir;
  Options options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.cwd = dir.path;
  options.env = {"HOME=" + dir.path};
  Session s(options);
  s.Settle(std::chrono::milliseconds(500), std::chrono::milliseconds(10000));
  std::vector<std::size_t> bytes;
  for (const char* key : {"J", "o", "h", "n"}) {
    std::size_t mark = s.Output().size();
    s.Send(key);
    s.WaitUntil([&] { return s.Output().size() > mark; }, std::chrono::milliseconds(2000));
    s.Settle(std::chrono::milliseconds(300));
    bytes.push_back(s.Output().size() - mark);
  }
  std::vector<std::size_t> sorted = bytes;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%s, one character typed: %zu, %zu, %zu, %zu bytes, median %.1f\n", label, bytes[0], bytes[1],
              bytes[2], bytes[3], static_cast<double>(sorted[1] + sorted[2]) / 2);
  s.Signal(SIGKILL);
}

}  // namespace

int main() {
  Measure("nano", "nano", {"--ignorercfiles", "--restricted", "name.txt"});
  Measure("dialog", "dialog", {"--inputbox", "Name", "8", "40"});
  return 0;
}
