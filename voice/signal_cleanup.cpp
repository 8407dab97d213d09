#include "voice/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace wkup::voice {

namespace {

constexpr int kSlots = 16;

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  std::atomic<pid_t> pid{-1};
  char dir[4096] = {};
};

Slot slots[kSlots];

struct LinuxDirent {
  unsigned long long inode;
  long long offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Only system calls: safe in a signal handler.
void RemoveFlatDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  // Passes until one removes nothing ("." and ".." are always there).
  for (bool removed = true; removed;) {
    removed = false;
    lseek(fd, 0, SEEK_SET);
    for (long got; (got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < got;) {
        auto* entry = reinterpret_cast<LinuxDirent*>(buffer + at);
        const char* name = entry->name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && unlinkat(fd, name, 0) == 0)
          removed = true;
        at += entry->length;
      }
    }
  }
  close(fd);
  rmdir(path);
}

void OnSignal(int signal) {
  RunSignalCleanup();
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

void RunSignalCleanup() {
  for (Slot& slot : slots) {
    if (!slot.ready.load()) continue;
    pid_t pid = slot.pid.load();
    if (pid > 0) kill(pid, SIGKILL);
  }
  for (Slot& slot : slots)
    if (slot.ready.load()) RemoveFlatDirectory(slot.dir);
}

void InstallSignalCleanup() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current{};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
    struct sigaction handler{};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    for (int other : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&handler.sa_mask, other);
    sigaction(signal, &handler, nullptr);
  }
}

int RegisterCleanup(const std::filesystem::path& dir, pid_t pid) {
  const std::string& text = dir.native();
  if (text.size() >= sizeof(Slot::dir)) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].used.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slots[i].dir, text.c_str(), text.size() + 1);
    slots[i].pid.store(pid);
    slots[i].ready.store(true);
    return i;
  }
  return -1;
}

void SetCleanupPid(int slot, pid_t pid) {
  if (slot >= 0 && slot < kSlots) slots[slot].pid.store(pid);
}

void UnregisterCleanup(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].ready.store(false);
  slots[slot].pid.store(-1);
  slots[slot].used.store(false);
}

}  // namespace wkup::voice
