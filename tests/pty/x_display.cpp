#include "tests/pty/x_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace wkup::pty {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr milliseconds kStartTimeout{30000};
constexpr milliseconds kToolBound{60000};

// The state letter and parent of a process from /proc/PID/stat; false when
// it is gone.
bool ReadStat(pid_t pid, char& state, pid_t& parent) {
  // Read once: a process that ends meanwhile fails the read (ESRCH).
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return false;
  std::string stat(buffer, static_cast<std::size_t>(got));
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  rest >> state >> parent;
  return static_cast<bool>(rest);
}

// Every process below this one with its state letter.
std::map<pid_t, char> Descendants() {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, char> states;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::atoi(name.c_str());
    char state = 0;
    pid_t parent = 0;
    if (ReadStat(pid, state, parent)) {
      parents[pid] = parent;
      states[pid] = state;
    }
  }
  std::map<pid_t, char> below;
  const pid_t self = getpid();
  for (const auto& [pid, parent] : parents) {
    for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : 0)
      if (up == self) {
        below[pid] = states[pid];
        break;
      }
  }
  return below;
}

std::string Run(const std::vector<std::string>& argv) {
  Subprocess run(argv);
  std::string out = run.ReadAll();
  int status = run.WaitBounded(kToolBound);
  if (!Succeeded(status)) throw std::runtime_error(argv[0] + " " + argv[1] + " " + DescribeStatus(status));
  return out;
}

}  // namespace

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t ChildOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

std::string CommandName(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

pid_t FindDescendant(pid_t root, const std::string& name) {
  for (pid_t pid = ChildOf(root); pid > 0; pid = ChildOf(pid))
    if (CommandName(pid) == name) return pid;
  return -1;
}

pid_t ParentOf(pid_t pid) {
  char state = 0;
  pid_t parent = -1;
  return ReadStat(pid, state, parent) ? parent : -1;
}

Picture ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> maxValue;
  in.get();
  if (magic != "P6" || maxValue != 255 || p.width <= 0 || p.height <= 0) return {};
  p.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
  in.read(reinterpret_cast<char*>(p.pixels.data()), static_cast<std::streamsize>(p.pixels.size() * 3));
  if (!in) return {};
  return p;
}

VirtualDisplay::VirtualDisplay(int width, int height) {
  // The screen's width is made this process's own, so that a display that
  // answers with another width is known for another server's: one in
  // another mount namespace (a container) holds the abstract socket of the
  // same number unseen by the lock files. Such a server, or one that cannot
  // be reached, is ended and another one started. No reset when the last
  // client leaves: a client connecting meanwhile would be refused.
  width += static_cast<int>(getpid() % 61);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  for (int attempt = 0; attempt < 5 && name_.empty(); ++attempt) {
    SubprocessOptions options;
    options.output = SubprocessOptions::Output::Capture;
    server_ =
        std::make_unique<Subprocess>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                              size + "x24", "-nolisten", "tcp", "-br", "-noreset"},
                                     options);
    std::string out, name;
    auto end = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < end && !server_->AtEnd() && name.empty()) {
      out += server_->ReadSome(1000ms);
      // The number comes alone on a line once the server accepts clients.
      std::istringstream lines(out);
      std::string line;
      while (std::getline(lines, line))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && lines.good())
          name = ":" + line;
    }
    if (name.empty()) continue;
    setenv("DISPLAY", name.c_str(), 1);
    Subprocess check({"xdotool", "getdisplaygeometry"});
    std::string answer = check.ReadAll();
    if (Succeeded(check.WaitBounded(kToolBound)) &&
        answer == std::to_string(width) + " " + std::to_string(height) + "\n") {
      name_ = name;
    } else {
      server_->Signal(SIGTERM);
      server_->WaitBounded(10000ms);
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (server_ && !server_->Ended()) {
    server_->Signal(SIGTERM);
    server_->WaitFor(10000ms);
  }
}

Picture Screenshot(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name + ".ppm";
  RunToSuccess({"import", "-window", "root", "-depth", "8", "ppm:" + path}, kToolBound);
  const char* keep = std::getenv("WKUP_KEEP_SCREENSHOTS");
  if (keep != nullptr && *keep != '\0')
    fs::copy_file(path, std::string(keep) + "/" + name + ".ppm", fs::copy_options::overwrite_existing);
  return ReadPpm(path);
}

std::string FindWindow(const std::string& windowClass, milliseconds timeout) {
  std::string window;
  WaitFor(
      [&] {
        Subprocess search({"xdotool", "search", "--onlyvisible", "--class", windowClass});
        std::istringstream(search.ReadAll()) >> window;
        search.WaitBounded(kToolBound);
        return !window.empty();
      },
      timeout);
  return window;
}

WindowGeometry GeometryOf(const std::string& window) {
  WindowGeometry g;
  int border = 0;
  std::istringstream lines(Run({"xwininfo", "-id", window}));
  for (std::string line; std::getline(lines, line);) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    const int value = std::atoi(line.c_str() + colon + 1);
    if (key == "Absolute upper-left X") g.x = value;
    if (key == "Absolute upper-left Y") g.y = value;
    if (key == "Width") g.width = value;
    if (key == "Height") g.height = value;
    if (key == "Border width") border = value;
  }
  // xwininfo gives the corner of the window's X border.
  g.x += border;
  g.y += border;
  return g;
}

void ResizeInCells(const std::string& window, int columns, int rows) {
  Run({"xdotool", "windowsize", "--usehints", window, std::to_string(columns), std::to_string(rows)});
}

void TypeKeys(const std::string& window, const std::vector<std::string>& keys) {
  WindowGeometry g = GeometryOf(window);
  Run({"xdotool", "mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height / 2)});
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  Run(argv);
}

void AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<pid_t> LiveDescendants(const std::set<pid_t>& keep) {
  std::vector<pid_t> live;
  for (const auto& [pid, state] : Descendants())
    if (state != 'Z' && state != 'X' && keep.count(pid) == 0) live.push_back(pid);
  return live;
}

void EndDescendants(const std::set<pid_t>& keep, milliseconds grace) {
  auto reap = [&] {
    for (const auto& [pid, state] : Descendants())
      if (keep.count(pid) == 0 && (state == 'Z' || state == 'X')) waitpid(pid, nullptr, WNOHANG);
  };
  for (int signal : {SIGTERM, SIGKILL}) {
    for (pid_t pid : LiveDescendants(keep)) {
      kill(pid, signal);
      if (signal == SIGTERM) kill(pid, SIGCONT);
    }
    if (WaitFor(
            [&] {
              reap();
              return LiveDescendants(keep).empty();
            },
            grace))
      break;
  }
  reap();
}

}  // namespace wkup::pty
