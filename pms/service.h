// wkup-pms's service: one link to the PMS at a time, its records applied in
// order as they come, the calls' answers sent back.
//
// The PMS's records are read 4 KiB at a time and every record in them is
// applied before more is read, so a PMS that sends faster than the orders
// take its records waits in its own socket (TCP's flow control), and
// nothing piles up here. The state (pms.state) is written after each read's
// records and before anything goes back, so an LA we answer after a record
// says the record is applied and kept.
//
// listen: the PMS connects to the address given; a peer outside allow is
// refused at once; a new connection of the PMS takes the place of the one
// before (a PMS that reconnects after a cut the link has not noticed yet).
// connect: wkup connects to the PMS, again after a lost link, 1 s later at
// first, doubling up to 60 s, back to 1 s once the link was up.
#pragma once

#include <filesystem>
#include <vector>

#include "pms/record.h"
#include "pms/settings.h"

namespace wkup::pms {

// Runs the link for the data directory (the current directory) until a
// stop signal (base/stop_signals.h); our LE goes out before the end.
void RunService(const std::filesystem::path& dataDir, const Settings& settings);

// The LD and LR records that describe our side of the link.
std::vector<Record> LinkDescription();

}  // namespace wkup::pms
