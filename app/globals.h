// Program-wide state: the record buffer, the counters, the confirmation
// flags and the texts of start-up. Tests call ResetGlobals between cases.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "records/record.h"

namespace wkup {

// The longest a voice program may run before it is ended and its call
// reported as failed.
constexpr std::chrono::minutes kCommandBound{10};

struct Globals {
  WakeupRecord Record{};       // the one record buffer
  int16_t RecordCount = 0;     // whole records in file 1, as last counted
  int16_t CurrentRecord = 0;   // record of file 1 being examined
  int16_t OutRecord = 0;       // next record to write to file 2
  int16_t ConfirmMode = 0;     // 1 delete mode, otherwise edit mode
  int16_t Chosen = 0;          // 1 accepted, 0 refused
  std::string CommandTail;
  std::string ProgramDir;      // always ends in "/"
  std::string CallKey;         // 12 characters, no small letters
  int FailedCalls = 0;         // voice programs that failed in this run
  std::chrono::milliseconds CommandBound = kCommandBound;  // tests shorten it
  std::array<uint8_t, 768> SavedPalette{};   // the palette as last read
  std::array<uint8_t, 768> ScaledPalette{};  // the values of the last fade step
};

extern Globals G;

void ResetGlobals();

}  // namespace wkup
