// Program-wide state. Most of it is the Globals below; the rest belongs to
// the module that guards it and is named here, so that this is the one
// place to look:
//
//   state                          lives in                  reset by
//   record buffer, counters,       G (here)                  ResetGlobals
//   confirmation flags, texts of
//   start-up, failed calls, the
//   bound of a voice program
//   the current console            console/console.cpp       SetCurrentConsole
//   SavedPalette, ScaledPalette    console/palette.cpp       ClearPaletteBuffers
//   the open-file table (1 and 2)  records/record_file.cpp   ResetOpenFiles
//   the data directory's lock      records/dir_lock.cpp      UnlockDirectory
//   the lock-wait hook             records/dir_lock.cpp      SetLockWaitHook
//   the record file's exclusive    records/record_io.cpp     its RecordFileLock
//   locks held (a count)
//   the terminal's restore bytes   console/terminal_signals  the terminal
//   and saved modes                .cpp                      backend's end
//   the stop signal that came      base/stop_signals.cpp     never (the
//   (stopSignal)                                             process ends)
//   main's arguments, written      base/process_title.cpp    KeepArguments
//   over for ps
//   the reasons already reported,  voice/call_log.cpp,       never
//   once a process (function-      voice/dialer_state.cpp
//   static sets)
//   the numbers of this process's  voice/spool.cpp (a job's  never
//   new files (function-static     temporary file),
//   counters)                      voice/asterisk.cpp (a
//                                  call file)
//   the directories whose          base/replace_file.cpp     never
//   leftover second names this
//   process removed (a function-
//   static set)
//   the call run's offer to flush  base/deferred_flush.cpp   never
//   for its voice programs (the
//   pipe's reading end)
//
// ResetGlobals resets the first six, the records' and the console's, which
// tests call it for between cases; the terminal's only a terminal backend
// sets up and gives back, and the rest live as long as their process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "records/record.h"

namespace wkup {

// The longest a voice program may run before it is ended and its call
// reported as failed.
constexpr std::chrono::minutes kCommandBound{10};

struct Globals {
  WakeupRecord Record{};      // the one record buffer
  int16_t RecordCount = 0;    // whole records in file 1, as last counted
  int16_t CurrentRecord = 0;  // record of file 1 being examined
  int16_t OutRecord = 0;      // next record to write to file 2
  int16_t ConfirmMode = 0;    // 1 delete mode, otherwise edit mode
  int16_t Chosen = 0;         // 1 accepted, 0 refused
  std::string CommandTail;
  std::string ProgramDir;                                  // always ends in "/"
  std::string CallKey;                                     // 12 characters, no small letters
  int FailedCalls = 0;                                     // voice programs that failed in this run
  std::chrono::milliseconds CommandBound = kCommandBound;  // tests shorten it
};

extern Globals G;

// Everything in the table above back as at start-up: G, no console, zero
// palette buffers, no open file (gathered writes are dropped), no lock, no
// lock-wait hook. In the library wkup_records_reset, which links the
// console: reading and writing the records does not.
void ResetGlobals();

}  // namespace wkup
