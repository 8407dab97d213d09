// Which orders become how many calls at which minute: the one rule of what
// is one call, which the dialer's jobs (JobId, voice/spool.h), `zfax
// status`, `wkup-orders check` and `wkup-orders status` all follow.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace wkup::voice {

// What names one call of a minute: the message and the number's dial string
// (base/dial_string.h), bytes other than letters, digits and + * # - . _
// written %HH. Numbers that dial the same telephone ("555-0100", "555 0100")
// name the same call.
std::string CallName(std::string_view message, std::string_view number);

// The minute (after midnight) of every call the orders make, in their order:
// one for each minute and CallName, as the dialer makes its jobs, so that
// copies of an order and one telephone under several names at one minute
// are one call. An order the call run skips (deleted), an incomplete one,
// one whose wake-up time is no time of day and one whose number dials
// nothing make none.
std::vector<int> DueCallMinutes(const std::vector<Order>& orders);

// The moments in (after, until], a window of less than 12 hours, at which
// the calls of DueCallMinutes are due (each at its minute's start, local
// time), one for each call.
std::vector<std::time_t> DueCallTimes(const std::vector<Order>& orders, std::time_t after, std::time_t until);

}  // namespace wkup::voice
