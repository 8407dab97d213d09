// The purge's work on the files: the live orders copied to a new record
// file that replaces the old one. The box the operator sees meanwhile is
// drawn by the screens' PurgeRecords.
#pragma once

namespace wkup {

// Removes the orders marked deleted from the record file, under the data
// directory's exclusive lock.
void RemoveDeletedRecords();

}  // namespace wkup
