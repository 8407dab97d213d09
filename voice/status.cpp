#include "voice/status.h"

#include <unistd.h>

#include <optional>
#include <sstream>
#include <vector>

#include "base/call_line.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/local_time.h"
#include "base/service_dir.h"
#include "base/small_file.h"
#include "voice/dialer.h"
#include "voice/spool.h"

namespace wkup::voice {

namespace {

std::string Call(const CallJob& job) {
  std::string line = "  " + EscapeText(job.message) + " " + EscapeText(job.number);
  if (!job.name.empty()) line += " \"" + LoggedName(job.name) + "\"";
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
    text = ReadSmallFile(log, kLogFileBound);
  } catch (const Failure&) {
    return {};
  }
  std::string today = LocalTimeText(now, "%Y-%m-%d");
  std::vector<std::string> ends;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::optional<CallLine> call = ParseCallLine(line);
    if (call && call->at.substr(0, today.size()) == today && call->FinalEvent())
      ends.push_back("  " + EscapeLogged(line));
  }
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
                        LocalTimeText(job.lastStart, "%H:%M:%S"));
    } else if (job.started > job.ended) {
      waiting.push_back(Call(job) + " -- attempt " + std::to_string(job.started) + " interrupted");
    } else {
      std::string when = !job.waiting.empty() ? "waiting: " + EscapeText(job.waiting)
                         : job.next > now     ? "at " + LocalTimeText(job.next, "%H:%M:%S")
                                              : "now";
      waiting.push_back(Call(job) + " -- attempt " + std::to_string(job.started + 1) + " " + when);
    }
  }
  for (const std::string& bad : spool.bad) waiting.push_back("  unreadable: " + EscapeText(bad));
  text += Section("waiting", waiting) + Section("ringing", ringing);
  // Missed calls the desk is being told of, shown only while there are some.
  std::vector<std::string> desk;
  auto list = [&desk](const PendingEscalations& escalations, const std::string& where) {
    for (const PendingEscalation& escalation : escalations.escalations) {
      CallJob job;
      job.message = escalation.message;
      job.number = escalation.number;
      job.name = escalation.name;
      desk.push_back(Call(job) + " -- desk number " + std::to_string(escalation.next + 1) + ", round " +
                     std::to_string(escalation.round) + where);
    }
    for (const PendingEscalations::Unreadable& bad : escalations.bad)
      desk.push_back("  " + std::string(bad.what.starts_with("refused ") ? "" : "unreadable: ") +
                     EscapeText(bad.what));
  };
  list(ReadEscalations(dataDir), "");
  // An earlier release's, which the next dialer takes up where they are the service user's.
  list(ReadOldEscalations(dataDir, ServiceUser(dataDir).value_or(geteuid())), " (kept by an earlier release)");
  if (!desk.empty()) text += Section("calling the desk", desk);
  return text + Section("ended today", TodaysEnds(dataDir / kCallLogName, now));
}

}  // namespace wkup::voice
