// wkup-tick DIR: started every minute by cron or the systemd timer.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/failure.h"
#include "base/journal.h"
#include "schedule/tick.h"

namespace {

constexpr const char* kUsage =
    "Usage: wkup-tick [--wkup PROGRAM] [--now 'YYYY-MM-DD HH:MM'] DIR\n"
    "Calls, with wkup WKUPhhmm CALL in the data directory DIR, every minute\n"
    "since the last one called, up to late_minutes of DIR's voice settings back.\n";

// The wkup beside this program.
std::string DefaultProgram() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("/usr/bin/wkup") : (self.parent_path() / "wkup").string();
}

std::time_t ParseLocalTime(const std::string& text) {
  std::tm local{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M", &local);
  if (end == nullptr || *end != '\0')
    wkup::Fail(wkup::FailureKind::InvalidArgument, "--now wants a local time such as '2026-12-21 07:00'");
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    wkup::schedule::TickOptions options;
    options.program = DefaultProgram();
    int i = 1;
    for (; i < argc; ++i) {
      std::string argument = argv[i];
      if ((argument == "--wkup" || argument == "--now") && i + 1 < argc) {
        std::string value = argv[++i];
        if (argument == "--wkup")
          options.program = value;
        else
          options.fixedNow = ParseLocalTime(value);
      } else if (argument == "-h" || argument == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else {
        break;
      }
    }
    if (argc - i != 1 || argv[i][0] == '\0' || argv[i][0] == '-') {
      std::fputs(kUsage, stderr);
      return 1;
    }
    options.dir = argv[i];
    return wkup::schedule::RunTick(options);
  } catch (const wkup::Failure& failure) {
    std::fflush(stdout);
    wkup::Report(wkup::Priority::Error, "wkup-tick", failure.what());
    return 1;
  }
}
