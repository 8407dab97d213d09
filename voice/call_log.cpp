#include "voice/call_log.h"

#include <cstdio>
#include <set>

#include "base/failure.h"
#include "base/local_time.h"
#include "base/small_file.h"

namespace wkup::voice {

std::string CallLine(std::time_t when, std::string_view message, std::string_view number, std::string_view event) {
  std::string line =
      LocalTimeText(when, "%Y-%m-%d %H:%M:%S") + " " + EscapeText(message) + " " + EscapeText(number);
  if (!event.empty()) line += " -- " + EscapeText(event);
  return line;
}

namespace {

// Names and numbers of guests: for the owner and the data directory's group.
constexpr mode_t kLogMode = 0660;

}  // namespace

void AppendLine(const std::filesystem::path& path, const std::string& line) {
  AppendToSmallFile(path, line + "\n", kLogMode);
}

void CallLog::Record(std::string_view event) const {
  std::string line = CallLine(std::time(nullptr), message_, number_, event);
  if (!name_.empty()) line += " -- \"" + EscapeQuoted(name_) + "\"";
  try {
    AppendLine(path_, line);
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
  std::string line = EscapeText(message_) + " " + EscapeText(number_) + " -- " + EscapeText(event);
  if (!name_.empty()) line += " -- \"" + EscapeQuoted(name_) + "\"";
  Journal(priority, "zfax", line);
}

}  // namespace wkup::voice
