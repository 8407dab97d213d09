#include "voice/call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/failure.h"
#include "voice/files.h"

namespace wkup::voice {

std::string EscapeText(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127 || c == '\\') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CallLine(std::time_t when, std::string_view message, std::string_view number,
                     std::string_view event) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + EscapeText(message) + " " + EscapeText(number);
  if (!event.empty()) line += " -- " + std::string(event);
  return line;
}

void AppendLine(const std::filesystem::path& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) FailErrno("cannot open " + path.string());
  WriteAndClose(fd, line + "\n", path, false);
}

void CallLog::Record(std::string_view event) const {
  std::string line = CallLine(std::time(nullptr), message_, number_, event);
  AppendLine(path_, line);
  if (quiet_) return;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace wkup::voice
