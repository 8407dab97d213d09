#include "base/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace wkup {

bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  uintmax_t device = 0, inode = 0;
  if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<uintmax_t>(st.st_dev) == device && static_cast<uintmax_t>(st.st_ino) == inode;
}

std::string ReportLine(Priority priority, std::string_view program, std::string_view text, bool forJournal) {
  std::string line;
  if (forJournal) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  line.append(program).append(": ").append(text).append("\n");
  return line;
}

namespace {

bool StderrIsJournal() { return IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")); }

void WriteToStderr(const std::string& line) {
  std::fflush(stderr);
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t wrote = write(STDERR_FILENO, rest.data(), rest.size());
    if (wrote <= 0) break;
    rest.remove_prefix(static_cast<size_t>(wrote));
  }
}

}  // namespace

void Report(Priority priority, std::string_view program, std::string_view text) {
  WriteToStderr(ReportLine(priority, program, text, StderrIsJournal()));
}

void Journal(Priority priority, std::string_view program, std::string_view text) {
  if (StderrIsJournal()) WriteToStderr(ReportLine(priority, program, text, true));
}

}  // namespace wkup
