// Whether a call is still wanted: a live order in the record file of the
// current (data) directory with the call's number and wake-up time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace wkup::voice {

// What the dialer needs of the order a call is for.
struct LiveOrder {
  WakeupRecord record;
  std::string name;      // the guest's name, blanks at its end cut
  std::string language;  // the language its calls are spoken in, "" for the default
};

// The first live order whose telephone number, without its trailing and
// then its leading blanks, is number and whose wake-up time is the one of
// the message WKUPhhmm.zvd (letters compared as capitals, as the call run
// names the message); no value when there is none. Reads wkupinfo.dat
// with ForEachOrder (under the data directory's shared lock, never through
// a link); fails when it cannot be read.
std::optional<LiveOrder> FindLiveOrder(const std::string& number, const std::string& message);

// The same order's whole record.
std::optional<WakeupRecord> FindLiveRecord(const std::string& number, const std::string& message);

// The wake-up minute (after midnight) of every live order in the record
// file of the current directory that the call run calls: a time of day
// "hhmm" and a number that dials something. Read as FindLiveOrder reads.
std::vector<int> DueMinutes();

}  // namespace wkup::voice
