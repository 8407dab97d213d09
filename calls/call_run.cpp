#include "calls/call_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/deferred_flush.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/message_name.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "base/trusted_path.h"
#include "console/console.h"
#include "records/globals.h"
#include "records/order_plans.h"
#include "records/record.h"
#include "records/record_file.h"

namespace wkup {

namespace {

std::string CallKeyPart(std::size_t from, std::size_t count) {
  return from < G.CallKey.size() ? G.CallKey.substr(from, count) : std::string();
}

std::string_view WakeTime() { return {G.Record.WakeTime, sizeof G.Record.WakeTime}; }

// "WKUP" and the record's WakeTime with a to z made capitals equal key.
bool TimeKeyMatches(std::string_view key) { return MessageName::KeyMatches(key, WakeTime()); }

// Opens the record file as file 1 and counts it into RecordCount.
void OpenAndCount() {
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  G.RecordCount = static_cast<int16_t>(CountRecords(kRecordFileNumber));
}

// The bound in whole seconds, or in milliseconds when shorter than one.
std::string BoundText() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(G.CommandBound);
  if (seconds.count() > 0) return std::to_string(seconds.count()) + " s";
  return std::to_string(G.CommandBound.count()) + " ms";
}

// What the voice programs wrote, left to this flush (base/deferred_flush.h),
// is on disk before the call run ends.
void FlushHandOvers() {
  if (!FlushOwed()) return;
  try {
    FlushFileSystemOf(".");
  } catch (const Failure& failure) {
    ++G.FailedCalls;
    Report(Priority::Error, "wkup", std::string("the calls handed over may not be on disk: ") + failure.what());
  }
}

[[noreturn]] void EndCallRun() {
  CloseAllFiles();
  FlushHandOvers();
  EndProgram(G.FailedCalls > 0 ? kExitCallsFailed : kExitOk);
}

// The command's output and the failure line stay on the user's screen.
void PlaceCall(std::string_view phone) {
  TerminalHandedOver handedOver;
  PromiseFlushToChildren();
  std::string message = MessageName::OfWakeTime(WakeTime()).File();
  CommandOutcome outcome = RunCommand(G.ProgramDir + "zfax", {"6", message, std::string(phone)});
  DropReadAhead(kRecordFileNumber);  // orders may have been deleted during the call
  if (outcome.ok) return;
  ++G.FailedCalls;
  // A guest not called: a warning in the journal, with the number to call.
  Report(Priority::Warning, "wkup",
         "call for record " + std::to_string(G.CurrentRecord) + " failed: " + EscapeText(outcome.reason) +
             " (number " + EscapeText(phone) + ")");
}

}  // namespace

void FindDueRecord() {
  CloseAllFiles();
  G.CurrentRecord = 1;
  OpenAndCount();
  const std::string timeKey = CallKeyPart(0, 8);
  while (G.CurrentRecord <= G.RecordCount) {
    ReadRecord(kRecordFileNumber, G.CurrentRecord);
    if (TimeKeyMatches(timeKey)) PlaceCalls();
    if (G.CurrentRecord == kMaxRecords) break;
    ++G.CurrentRecord;
  }
  CloseAllFiles();
  SetColors(7, 0);
  ClearScreen();
  EndProgram(kExitOk);
}

void PlaceCalls() {
  CloseFile(kRecordFileNumber);
  // The voice program runs as this user: one that another user could have
  // put there, or that config.dat names in such a place, is not run.
  CheckTrusted(G.ProgramDir + "zfax");
  MoveCursor(1, 1);
  SetCursorShape(0);
  OpenAndCount();
  G.CurrentRecord = 1;
  const std::string time = CallKeyPart(4, 4);
  // An order dated for another day is not due (records/order_plans.h);
  // the plans are read only for an order of this time.
  const CivilDate day = CallDay(time, std::time(nullptr));
  OrderPlanCache plans;
  for (;;) {
    ReadRecord(kRecordFileNumber, G.CurrentRecord);
    const std::string_view phone = PhoneText(G.Record);  // in place: no copies
    const bool deleted = phone == kDeletedMark;          // CallRunSkips, without a second trim
    const bool due = !deleted && WakeTime() == time && plans.Of(G.CurrentRecord).RingsOn(day);
    if (due) PlaceCall(phone);
    if (G.CurrentRecord == kMaxRecords) break;  // no record number beyond
    if (deleted || due) {
      // After a deleted or called last record, record RecordCount + 1 is read too.
      if (G.CurrentRecord > G.RecordCount) break;
      ++G.CurrentRecord;
    } else if (++G.CurrentRecord > G.RecordCount) {
      break;
    }
  }
  EndCallRun();
}

CommandOutcome RunCommand(const std::string& program, const std::vector<std::string>& arguments) {
  // The program is named by its path, as a command line names it, so that it
  // can find the files beside it.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  SubprocessOptions options;
  options.output = SubprocessOptions::Output::Inherit;
  options.inputFromNull = false;
  options.searchPath = false;
  TerminalHandedOver handedOver;
  try {
    Subprocess command(argv, options);
    // SIGTERM first; SIGKILL after a grace of 5 s (no longer than the bound).
    int status = command.WaitBounded(G.CommandBound,
                                     std::min<std::chrono::milliseconds>(std::chrono::seconds(5), G.CommandBound));
    if (command.TimedOut())
      return {false, command.Name() + " did not end within " + BoundText() + " and was ended"};
    if (Succeeded(status)) return {};
    return {false, command.Name() + " " + DescribeStatus(status)};
  } catch (const Failure& failure) {
    return {false, failure.what()};
  }
}

}  // namespace wkup
