#include "voice/call_log.h"

#include <cstdio>
#include <ctime>
#include <set>

#include "base/call_line.h"
#include "base/failure.h"
#include "base/small_file.h"

namespace wkup::voice {

void CallLog::Record(std::string_view event) const {
  std::string line = CallLineText(std::time(nullptr), message_, number_, event, name_);
  try {
    AppendToSmallFile(path_, line + "\n", kCallLogMode);
  } catch (const Failure& failure) {
    // What happens to the call never depends on its log line.
    static std::set<std::string> reported;
    if (reported.insert(failure.what()).second) std::fprintf(stderr, "zfax: %s\n", failure.what());
  }
  if (quiet_) return;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void CallLog::ToJournal(Priority priority, std::string_view event) const {
  Journal(priority, "zfax", CallLineBody(message_, number_, event, name_));
}

}  // namespace wkup::voice
