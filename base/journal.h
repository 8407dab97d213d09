// Lines for the system journal, with a priority.
//
// Under systemd a service's standard error goes to the journal, which reads
// a leading "<N>" as the line's syslog priority N (SyslogLevelPrefix=, on
// by default). Report writes that prefix only when standard error is such
// a journal stream (systemd names its device and inode in $JOURNAL_STREAM),
// so that a terminal, cron's mail or a log file gets the plain line.
#pragma once

#include <string>
#include <string_view>

namespace wkup {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Whether file descriptor fd is the journal stream that journalStream
// ($JOURNAL_STREAM's value, "DEVICE:INODE") names.
bool IsJournalStream(int fd, const char* journalStream);

// "PROGRAM: TEXT\n", with "<N>" before it for the journal.
std::string ReportLine(Priority priority, std::string_view program, std::string_view text, bool forJournal);

// Writes ReportLine to standard error in one write, the prefix when
// standard error is the journal.
void Report(Priority priority, std::string_view program, std::string_view text);

// The same, but only when standard error is the journal: for what a
// terminal gets otherwise already (calls.log's lines on standard output).
void Journal(Priority priority, std::string_view program, std::string_view text);

}  // namespace wkup
