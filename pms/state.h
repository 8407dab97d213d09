// wkup-pms's own state, DIR/service/pms.state (base/service_dir.h): the
// guests checked in, the wake-ups whose calls have not ended yet, the
// answers the PMS has not acknowledged, and how far calls.log was read.
// Written whole after every change, so that a restart or a power cut finds
// it as it was after the last record applied. One item a line, its values
// percent-encoded (base/escape.h):
//
//   next 7
//   acknowledged 4
//   log inode=1234 offset=5678
//   guest room=101 name=Anna%20Lee language=en arrival=2026-12-20 departure=2026-12-24
//   wakeup room=101 date=2026-12-21 time=0630 da=261221 ti=0630 telephone=101 busy=0
//   answer id=5 record=WA|RN101|DA261221|TI063000|ASOK|
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_date.h"
#include "base/local_time.h"
#include "pms/record.h"

namespace wkup::pms {

constexpr const char* kStateName = "pms.state";

struct Guest {
  std::string name;      // code page 437, as the orders store it
  std::string language;  // ours, "" for the default
  std::string arrival;   // YYYY-MM-DD, "" when not given
  std::string departure;
  bool operator==(const Guest&) const = default;
};

// A wake-up the PMS asked for whose call has not ended.
struct WakeUp {
  std::string room;
  CivilDate date;
  ClockTime time;
  std::string dateField, timeField;  // DA and TI as the PMS sent them, for the answer
  std::string telephone;
  bool busy = false;  // the call's last attempt so far was busy
  bool operator==(const WakeUp& other) const {
    return room == other.room && date == other.date && time.MinuteOfDay() == other.time.MinuteOfDay() &&
           dateField == other.dateField && timeField == other.timeField && telephone == other.telephone &&
           busy == other.busy;
  }
};

struct Answer {
  uint64_t id = 0;
  Record record;
  bool operator==(const Answer&) const = default;
};

// Where calls.log was read up to.
struct LogPosition {
  uint64_t inode = 0;
  uint64_t offset = 0;
  bool operator==(const LogPosition&) const = default;
};

struct State {
  uint64_t next = 1;          // the next answer's number
  uint64_t acknowledged = 0;  // the last answer the PMS has
  LogPosition log;
  std::map<std::string, Guest> guests;  // by room
  std::vector<WakeUp> wakeUps;
  std::deque<Answer> answers;  // in order, all above acknowledged

  // Queues an answer; returns its number.
  uint64_t Queue(Record answer);
  // Drops the answers up to id, which the PMS has.
  void Acknowledge(uint64_t id);
  bool operator==(const State&) const = default;
};

std::string StateText(const State& state);
// The state of text; fails (ReadFailure) naming name and the line for
// anything that is not a line StateText writes.
State ParseState(std::string_view text, const std::string& name);

// DIR/service/pms.state, checked as a file of the service user's; a
// missing one is the state of a first start.
State LoadState(const std::filesystem::path& dataDir);
// Writes it whole, flushed (making DIR/service/ when missing).
void SaveState(const std::filesystem::path& dataDir, const State& state);

}  // namespace wkup::pms
