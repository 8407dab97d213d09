#include "voice/status.h"

#include <sstream>
#include <vector>

#include "base/failure.h"
#include "voice/call_log.h"
#include "voice/dialer.h"
#include "voice/files.h"
#include "voice/spool.h"

namespace wkup::voice {

namespace {

std::string Clock(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::string Call(const CallJob& job) {
  std::string line = "  " + EscapeText(job.message) + " " + EscapeText(job.number);
  if (!job.name.empty()) line += " \"" + EscapeName(job.name) + "\"";
  return line;
}

std::string Section(const std::string& title, const std::vector<std::string>& lines) {
  std::string text = title + ": " + std::to_string(lines.size()) + "\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> TodaysEnds(const std::filesystem::path& log, std::time_t now) {
  std::string text;
  try {
    text = ReadWholeFile(log);
  } catch (const Failure&) {
    return {};
  }
  std::string today = Clock(now, "%Y-%m-%d ");
  std::vector<std::string> ends;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, today.size(), today) == 0 && line.find(" -- end: ") != std::string::npos)
      ends.push_back("  " + line);
  return ends;
}

}  // namespace

std::string SpoolStatus(const std::filesystem::path& dataDir, std::time_t now) {
  int dialer = RunningDialer(dataDir);
  std::string text = dialer > 0   ? "dialer: running (pid " + std::to_string(dialer) + ")\n"
                     : dialer < 0 ? "dialer: running\n"
                                  : "dialer: not running\n";
  SpoolContents spool = ReadJobs(dataDir);
  std::vector<std::string> waiting, ringing;
  for (const CallJob& job : spool.jobs) {
    if (job.started > job.ended && dialer != 0) {
      ringing.push_back(Call(job) + " -- attempt " + std::to_string(job.started) + " since " +
                        Clock(job.lastStart, "%H:%M:%S"));
    } else if (job.started > job.ended) {
      waiting.push_back(Call(job) + " -- attempt " + std::to_string(job.started) + " interrupted");
    } else {
      std::string when = job.next > now ? "at " + Clock(job.next, "%H:%M:%S") : "now";
      waiting.push_back(Call(job) + " -- attempt " + std::to_string(job.started + 1) + " " + when);
    }
  }
  for (const std::string& bad : spool.bad) waiting.push_back("  unreadable: " + bad);
  return text + Section("waiting", waiting) + Section("ringing", ringing) +
         Section("ended today", TodaysEnds(dataDir / "calls.log", now));
}

}  // namespace wkup::voice
