#include "desk/call_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/dial_string.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/small_file.h"

namespace wkup::desk {

namespace {

constexpr std::size_t kAtSize = 19;  // YYYY-MM-DD HH:MM:SS
constexpr std::string_view kNoEvent = "logged";

// Text that EscapeText leaves as it is: printable ASCII without a backslash.
bool Plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c < 127 && c != '\\'; });
}

// An order's time as the log writes it: the call run names the message by
// the stored time, and the log escapes it.
std::string LoggedTime(const WakeupRecord& record) {
  std::string buffer;
  return std::string(LoggedField(kWakeTimeField.Of(record), buffer));
}

// A number as the log writes it (escaped), as it is dialled: "555-0606",
// "555 0606" and "5550606" are one telephone, whoever logged it.
std::string DialledNumber(std::string_view logged) {
  if (logged.find('\\') == std::string_view::npos) return DialString(logged);
  return DialString(UnescapedField(logged));
}

std::size_t Hash(std::string_view time, std::string_view number) {
  return std::hash<std::string_view>()(time) * 31 + std::hash<std::string_view>()(number);
}

}  // namespace

CallHistory::CallHistory(const std::vector<Order>& orders) {
  std::size_t size = 16;
  while (size < 2 * orders.size()) size *= 2;
  slots_.assign(size, kNone);
  entries_.reserve(orders.size());
  for (std::size_t i = 0; i < orders.size(); ++i) {
    std::string time = LoggedTime(orders[i].record), dial = DialString(PhoneText(orders[i].record));
    if (dial.empty()) continue;  // never called
    const std::size_t hash = Hash(time, dial);
    std::size_t slot = hash & (slots_.size() - 1);
    while (slots_[slot] != kNone && !Holds(entries_[slots_[slot]], hash, time, dial))
      slot = (slot + 1) & (slots_.size() - 1);
    if (slots_[slot] != kNone) continue;  // an order of the same telephone and time
    slots_[slot] = static_cast<uint32_t>(entries_.size());
    Entry entry;
    entry.hash = static_cast<uint32_t>(hash);
    entry.time = std::move(time);
    entry.dial = std::move(dial);
    entries_.push_back(std::move(entry));
  }
  // Room for a time and a short outcome each, so that the calls seldom move.
  calls_.reserve(entries_.size() * (kAtSize + 16));
}

bool CallHistory::Holds(const Entry& entry, std::size_t hash, std::string_view time, std::string_view dial) const {
  return entry.hash == static_cast<uint32_t>(hash) && entry.time == time && entry.dial == dial;
}

uint32_t CallHistory::Find(std::string_view time, std::string_view dial) const {
  const std::size_t hash = Hash(time, dial);
  for (std::size_t slot = hash & (slots_.size() - 1); slots_[slot] != kNone;
       slot = (slot + 1) & (slots_.size() - 1))
    if (Holds(entries_[slots_[slot]], hash, time, dial)) return slots_[slot];
  return kNone;
}

void CallHistory::Take(std::string_view time, const CallLine& line) {
  uint32_t at = Find(time, DialledNumber(line.number));
  if (at == kNone) return;
  Entry* entry = &entries_[at];
  if (line.event.empty()) {
    Store(*entry, line.at, kNoEvent);
  } else if (Plain(line.event)) {
    Store(*entry, line.at, line.event);
  } else {
    Store(*entry, line.at, EscapeLogged(line.event));
  }
}

void CallHistory::Store(Entry& entry, std::string_view at, std::string_view outcome) {
  // Outcomes longer than a line could hold are cut.
  outcome = outcome.substr(0, UINT16_MAX - kAtSize);
  const auto size = static_cast<uint16_t>(kAtSize + outcome.size());
  // A later call of the order takes the place of the one before when it fits.
  if (entry.call == kNone || size > entry.room) {
    if (entry.call == kNone) ++called_;
    entry.call = static_cast<uint32_t>(calls_.size());
    entry.room = size;
    calls_.append(size, ' ');
  }
  entry.callSize = size;
  calls_.replace(entry.call, kAtSize, at);
  calls_.replace(entry.call + kAtSize, outcome.size(), outcome);
  widest_ = std::max(widest_, kAtSize + 1 + TextWidth(outcome));  // the time is ASCII
}

void CallHistory::Read(std::string_view log) {
  while (!log.empty()) {
    std::size_t end = log.find('\n');
    std::optional<CallLine> line = ParseCallLine(log.substr(0, end));
    std::optional<std::string_view> time = line ? line->WakeTime() : std::nullopt;
    if (time) Take(*time, *line);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
  }
}

void CallHistory::ReadFile(const std::filesystem::path& path) {
  int fd = TryOpenSmallFile(path, {O_RDONLY, 0});
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0) fd = OpenSmallFile(path, {O_RDONLY, 0});  // fails with the reason
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closer{fd};
  std::string block(64 << 10, '\0');
  std::string carried;  // a line that goes on in the next block
  for (off_t offset = 0;;) {
    ssize_t got = ReadFully(fd, block.data(), block.size(), offset);
    if (got < 0) FailErrno("cannot read " + path.string());
    if (got == 0) break;
    offset += got;
    std::string_view bytes(block.data(), static_cast<std::size_t>(got));
    std::size_t lastEnd = bytes.rfind('\n');
    if (lastEnd == std::string_view::npos) {
      carried += bytes;
      continue;
    }
    // The line begun in the block before, then the block's whole lines.
    std::size_t firstEnd = bytes.find('\n');
    carried += bytes.substr(0, firstEnd + 1);
    Read(carried);
    Read(bytes.substr(firstEnd + 1, lastEnd - firstEnd));
    carried.assign(bytes.substr(lastEnd + 1));
  }
  Read(carried);
}

std::optional<LastCall> CallHistory::Of(const WakeupRecord& record) const {
  if (called_ == 0) return std::nullopt;
  uint32_t at = Find(LoggedTime(record), DialString(PhoneText(record)));
  if (at == kNone || entries_[at].call == kNone) return std::nullopt;
  const Entry* entry = &entries_[at];
  std::string_view call = std::string_view(calls_).substr(entry->call, entry->callSize);
  return LastCall{call.substr(0, kAtSize), call.substr(kAtSize)};
}

CallHistory ReadCallHistory(const std::vector<Order>& orders) {
  CallHistory history(orders);
  for (const char* name : {kRotatedCallLogName, kCallLogName}) history.ReadFile(name);
  return history;
}

}  // namespace wkup::desk
