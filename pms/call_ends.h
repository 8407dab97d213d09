// The answers to the PMS's wake-up requests, from calls.log: the final line
// of each call ("end: ..."), and before it its attempts (was the last one
// busy?). A wake-up matches the lines of its telephone (as dialled) and
// wake-up time, stamped from its minute on, up to answer_minutes after it.
//
//   end: answered, end: acknowledged            AS OK
//   end: not answered / not acknowledged after  AS BY when the last attempt
//                                               was busy, else AS NR
//   end: cancelled, missed, failed ...          AS UR (not processed)
//   a line without an event (the log backend)   AS UR (no call placed)
//   no end within answer_minutes                AS UR
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pms/state.h"

namespace wkup::pms {

// The lines of calls.log in the current directory written since position,
// whole lines only (a line still being written is left for the next read),
// at most about bound bytes a call; position moves past them. After a
// rotation the rest of the old file (calls.log.1, when it is the file
// position names) comes first. A first read (inode 0) starts at the end of
// calls.log, or at the start of the first one made when there is none.
std::vector<std::string> ReadNewCallLines(LogPosition& position, std::size_t bound = 1 << 20);

// The answer status for the final event of a call ("end: answered").
std::string AnswerStatus(std::string_view event, bool lastBusy);

// The WA record for a wake-up with status.
Record WakeUpAnswer(const WakeUp& wakeUp, std::string_view status);

// Applies one line of calls.log to the waiting wake-ups: an attempt marks
// whether it was busy; an end queues the answer and ends the wake-up. The
// notes say what was answered, for the journal.
void TakeCallLine(State& state, std::string_view line, int answerMinutes, std::vector<std::string>& notes);
// Answers UR for the wake-ups whose calls did not end within answer_minutes.
void ExpireWakeUps(State& state, std::time_t now, int answerMinutes, std::vector<std::string>& notes);

}  // namespace wkup::pms
