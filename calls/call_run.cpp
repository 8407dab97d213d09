#include "calls/call_run.h"

#include "app/failure.h"

namespace wkup {
void FindDueRecord() { EndProgram(0); }
void PlaceCalls() { EndProgram(0); }
CommandOutcome RunCommand(const std::string&, const std::vector<std::string>&) { return {}; }
}  // namespace wkup
