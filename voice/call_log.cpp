#include "voice/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "base/failure.h"
#include "voice/files.h"

namespace wkup::voice {

namespace {

bool IsC1(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

}  // namespace

std::string EscapeText(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool utf8C1 = c == 0xC2 && i + 1 < text.size() && IsC1(static_cast<unsigned char>(text[i + 1]));
    if (c < 32 || c == 127 || c == '\\' || IsC1(c) || utf8C1) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CallLine(std::time_t when, std::string_view message, std::string_view number, std::string_view event) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + EscapeText(message) + " " + EscapeText(number);
  if (!event.empty()) line += " -- " + std::string(event);
  return line;
}

std::string EscapeName(std::string_view name) {
  std::string out;
  for (char c : EscapeText(name)) out += c == '"' ? std::string("\\x22") : std::string(1, c);
  return out;
}

namespace {

// Names and numbers of guests: for the owner and the data directory's group.
constexpr mode_t kLogMode = 0660;

// An existing log is opened without O_CREAT (a sticky shared directory may
// refuse O_CREAT on another user's file); a new one gets kLogMode whatever
// the umask.
int OpenLog(const std::filesystem::path& path) {
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kLogMode);
    if (fd >= 0 && fchmod(fd, kLogMode) != 0) {
      int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

}  // namespace

void AppendLine(const std::filesystem::path& path, const std::string& line) {
  int fd = OpenLog(path);
  if (fd < 0) FailErrno("cannot open " + path.string());
  WriteAndClose(fd, line + "\n", path, Flush::No);
}

void CallLog::Record(std::string_view event) const {
  std::string line = CallLine(std::time(nullptr), message_, number_, event);
  if (!name_.empty()) line += " -- \"" + EscapeName(name_) + "\"";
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

}  // namespace wkup::voice
