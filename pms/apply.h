// The PMS's records applied to the orders (records/live_orders.h, under the
// record file's locks) and to wkup-pms's state, one record at a time:
//
//   GI  check-in: the room's guest (GN name, GL language, GA/GD arrival
//       and departure) is kept for the room's wake-up requests
//   GO  check-out: every live order for the room's telephone is cancelled,
//       its waiting wake-ups dropped, its guest forgotten
//   GC  with RO: the room change RO to RN, the orders, wake-ups and guest
//       moved; without RO: the guest's name and language changed, on the
//       room's orders too
//   WR  wake-up request (RN, DA, TI): one order for DA only (once), named
//       for the guest, in the guest's language; the same request again
//       makes no second order
//   WC  wake-up clear (RN, TI, DA when given): the orders the requests made
//       are cancelled
//
// Each order changed is one line in calls.log. A WR or WC that cannot be
// applied (a room that is unknown or not allowed, a date that does not
// exist, a time already past, a field missing) is answered at once with WA
// and AS UR; the other records have no answer in the protocol: a refusal is
// said in the notes only. Nothing is ever applied to another room.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pms/record.h"
#include "pms/settings.h"
#include "pms/state.h"

namespace wkup::pms {

// What a record did, for the journal.
struct Note {
  bool refused = false;  // a warning; otherwise what was done
  std::string text;      // escaped
};

struct Applied {
  std::optional<Record> answer;  // to queue for the PMS
  std::vector<Note> notes;
};

// Applies one data record (the link's own records are the link's) in the
// current directory, the data directory.
Applied ApplyRecord(const Settings& settings, State& state, const Record& record, std::time_t now);

// The answer to a record that could not be read (malformed, cut, too long):
// for a WR or WC whose room can be made out, WA with AS UR.
std::optional<Record> AnswerToBroken(std::string_view body);

}  // namespace wkup::pms
