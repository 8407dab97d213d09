#include "pms/call_ends.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/call_line.h"
#include "base/dial_string.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/small_file.h"
#include "pms/values.h"

namespace wkup::pms {

namespace {

// The position's inode when there was no calls.log at the first read.
constexpr uint64_t kNoCallLog = UINT64_MAX;

struct Opened {
  int fd = -1;
  struct stat info {};
  ~Opened() {
    if (fd >= 0) close(fd);
  }
};

// The file at name, not through a link; false when it is not there.
bool Open(const char* name, Opened& file) {
  file.fd = TryOpenSmallFile(name, {O_RDONLY, 0});
  if (file.fd < 0 && errno == ENOENT) return false;
  if (file.fd < 0) FailSmallFileOpen(name, {O_RDONLY, 0});
  if (fstat(file.fd, &file.info) != 0) FailErrno(std::string("cannot read ") + name);
  return true;
}

// The whole lines of file from offset on, up to about bound bytes; offset
// moves past them.
void ReadLines(const Opened& file, const char* name, uint64_t& offset, std::size_t bound,
               std::vector<std::string>& lines) {
  if (offset > static_cast<uint64_t>(file.info.st_size)) offset = 0;  // cut short: read anew
  std::string bytes(std::min<uint64_t>(bound, static_cast<uint64_t>(file.info.st_size) - offset), '\0');
  ssize_t got = ReadFully(file.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (got < 0) FailErrno(std::string("cannot read ") + name);
  bytes.resize(static_cast<std::size_t>(got));
  std::size_t end = bytes.rfind('\n');
  if (end == std::string::npos) {
    // One line longer than bound is no line of the log's: skipped.
    if (bytes.size() == bound) offset += bytes.size();
    return;
  }
  for (std::size_t at = 0; at <= end;) {
    std::size_t next = bytes.find('\n', at);
    lines.push_back(bytes.substr(at, next - at));
    at = next + 1;
  }
  offset += end + 1;
}

// The moment of a calls.log stamp "YYYY-MM-DD HH:MM:SS".
std::optional<std::time_t> StampMoment(std::string_view at) {
  std::optional<CivilDate> date = ParseIsoDate(at.substr(0, 10));
  std::optional<ClockTime> time = ParseTime(std::string(at.substr(11, 2)) + std::string(at.substr(14, 2)));
  if (!date || !time || at.size() != 19) return std::nullopt;
  return LocalMoment(*date, time->hour, time->minute) + (at[17] - '0') * 10 + (at[18] - '0');
}

bool SameDialled(std::string_view a, std::string_view b) {
  std::string dialled = DialString(a);
  return !dialled.empty() && dialled == DialString(b);
}

std::string Described(const WakeUp& wakeUp) {
  return "room " + wakeUp.room + ", " + MomentText(wakeUp.date, wakeUp.time);
}

void AnswerWakeUp(State& state, std::size_t index, std::string_view status, const std::string& why,
                  std::vector<std::string>& notes) {
  const WakeUp& wakeUp = state.wakeUps[index];
  state.Queue(WakeUpAnswer(wakeUp, status));
  notes.push_back(Described(wakeUp) + ": " + why + "; answered " + std::string(status));
  state.wakeUps.erase(state.wakeUps.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

std::vector<std::string> ReadNewCallLines(LogPosition& position, std::size_t bound) {
  std::vector<std::string> lines;
  Opened current;
  if (!Open(kCallLogName, current)) {
    if (position.inode == 0) position.inode = kNoCallLog;  // the first one is read from its start
    return lines;
  }
  const auto inode = static_cast<uint64_t>(current.info.st_ino);
  if (position.inode == 0) {
    position = {inode, static_cast<uint64_t>(current.info.st_size)};
    return lines;
  }
  if (position.inode != inode) {
    Opened rotated;
    if (Open(kRotatedCallLogName, rotated) && static_cast<uint64_t>(rotated.info.st_ino) == position.inode) {
      ReadLines(rotated, kRotatedCallLogName, position.offset, bound, lines);
      if (position.offset < static_cast<uint64_t>(rotated.info.st_size)) return lines;  // more of it next time
    }
    position = {inode, 0};
  }
  ReadLines(current, kCallLogName, position.offset, bound, lines);
  return lines;
}

std::string AnswerStatus(std::string_view event, bool lastBusy) {
  std::string_view what = event.substr(std::min<std::size_t>(5, event.size()));  // after "end: "
  std::string_view word = what.substr(0, what.find_first_of(" ("));
  if (word == "answered" || word == "acknowledged") return "OK";
  if (word == "not") return lastBusy ? "BY" : "NR";
  return "UR";
}

Record WakeUpAnswer(const WakeUp& wakeUp, std::string_view status) {
  Record answer{"WA", {}};
  answer.Add("RN", wakeUp.room).Add("DA", wakeUp.dateField).Add("TI", wakeUp.timeField).Add("AS", status);
  return answer;
}

void TakeCallLine(State& state, std::string_view text, int answerMinutes, std::vector<std::string>& notes) {
  std::optional<CallLine> line = ParseCallLine(text);
  if (!line) return;
  std::optional<std::time_t> at = StampMoment(line->at);
  std::optional<std::string_view> wakeTime = line->WakeTime();
  std::optional<ClockTime> time = wakeTime ? ParseClockTime(*wakeTime) : std::nullopt;
  if (!at || !time) return;
  for (std::size_t i = 0; i < state.wakeUps.size(); ++i) {
    WakeUp& wakeUp = state.wakeUps[i];
    const std::time_t due = LocalMoment(wakeUp.date, wakeUp.time.hour, wakeUp.time.minute);
    std::string buffer;
    if (time->MinuteOfDay() != wakeUp.time.MinuteOfDay() || *at < due || *at > due + answerMinutes * 60 ||
        !SameDialled(line->number, LoggedField(wakeUp.telephone, buffer)))
      continue;
    const std::string_view event = line->event;
    if (event.empty()) {
      AnswerWakeUp(state, i, "UR", "the call was only logged (the log backend places none)", notes);
    } else if (std::optional<std::string_view> final = line->FinalEvent()) {
      AnswerWakeUp(state, i, AnswerStatus(event, wakeUp.busy), "the call ended: " + EscapeLogged(*final), notes);
    } else if (event.substr(0, 8) == "attempt ") {
      std::size_t colon = event.find(": ");
      wakeUp.busy = colon != std::string_view::npos && event.substr(colon + 2, 4) == "busy";
    }
    return;
  }
}

void ExpireWakeUps(State& state, std::time_t now, int answerMinutes, std::vector<std::string>& notes) {
  for (std::size_t i = 0; i < state.wakeUps.size();) {
    const WakeUp& wakeUp = state.wakeUps[i];
    const std::time_t due = LocalMoment(wakeUp.date, wakeUp.time.hour, wakeUp.time.minute);
    if (now > due + answerMinutes * 60) {
      AnswerWakeUp(state, i, "UR",
                   "no end of its call in calls.log within " + std::to_string(answerMinutes) + " minutes", notes);
    } else {
      ++i;
    }
  }
}

}  // namespace wkup::pms
