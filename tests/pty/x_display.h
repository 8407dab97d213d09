// Real terminals on a virtual X display (Xvfb): the display, screenshots
// read as pixels, X windows found and resized through xdotool, and the end
// of every process a test started there, however it was started.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/subprocess.h"

namespace wkup::pty {

using std::chrono::milliseconds;

// Whether program is an executable in a directory of PATH.
bool OnPath(const std::string& program);

std::string FileBytes(const std::string& path);

// Polls condition every 20 ms until it holds or timeout passes.
template <typename Condition>
bool WaitFor(Condition condition, milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Processes by their parent links: the first child of a process (-1 when
// none), its command name, and the descendant of root along first
// children whose command name is name (-1 when none).
pid_t ChildOf(pid_t parent);
std::string CommandName(pid_t pid);
pid_t FindDescendant(pid_t root, const std::string& name);
pid_t ParentOf(pid_t pid);

// A screenshot as 8-bit RGB pixels; empty when it could not be read.
using Rgb = std::array<int, 3>;
struct Picture {
  int width = 0, height = 0;
  std::vector<std::array<uint8_t, 3>> pixels;
  Rgb At(int x, int y) const {
    const auto& p =
        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return {p[0], p[1], p[2]};
  }
  bool operator==(const Picture&) const = default;
};
Picture ReadPpm(const std::string& path);

// Xvfb on a display number it chooses itself, no TCP, a screen of about
// width by height pixels; DISPLAY names it once it accepts clients (Name()
// stays empty when it did not start).
class VirtualDisplay {
 public:
  explicit VirtualDisplay(int width = 640, int height = 400);
  ~VirtualDisplay();
  const std::string& Name() const { return name_; }
  pid_t Pid() const { return server_ ? server_->Pid() : -1; }

 private:
  std::unique_ptr<Subprocess> server_;
  std::string name_;
};

// The whole screen of the display, through ImageMagick's import, written
// to dir/name.ppm; with WKUP_KEEP_SCREENSHOTS=DIR also copied there.
Picture Screenshot(const std::string& dir, const std::string& name);

// A window found by xdotool (its class, a regular expression), the place
// and size of its inside on the screen in pixels (xwininfo), and resized in
// the units of its size hints (a terminal's cells).
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::string FindWindow(const std::string& windowClass, milliseconds timeout);
WindowGeometry GeometryOf(const std::string& window);
void ResizeInCells(const std::string& window, int columns, int rows);
// Keys typed through the X keyboard into the window under the pointer,
// which is moved into window first (without a window manager focus
// follows the pointer).
void TypeKeys(const std::string& window, const std::vector<std::string>& keys);

// Makes this process the reaper of every orphan below it, so that daemons a
// test starts (tmux's server) stay its descendants.
void AdoptOrphans();
// Every live process below this one but those in keep (their descendants
// are counted).
std::vector<pid_t> LiveDescendants(const std::set<pid_t>& keep = {});
// Ends every process below this one but those in keep, which their owners
// end: SIGTERM (and SIGCONT for the stopped), SIGKILL to those left after
// grace, reaping the ones that became this process's children.
void EndDescendants(const std::set<pid_t>& keep, milliseconds grace);

}  // namespace wkup::pty
