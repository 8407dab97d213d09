#include "records/purge.h"

namespace wkup {
void PurgeRecords() {}
}  // namespace wkup
