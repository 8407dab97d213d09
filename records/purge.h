#pragma once

namespace wkup {

// Removes the orders marked deleted from the record file.
void PurgeRecords();

}  // namespace wkup
