// Reads back the calls that the fake voice program (fake_zfax.cpp) logged.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace wkup::testing {

struct LoggedCall {
  int64_t start = 0;
  int64_t end = 0;
  std::vector<std::string> arguments;
};

inline std::string FromHex(const std::string& hex) {
  if (hex == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::vector<LoggedCall> ReadLoggedCalls(const std::string& path) {
  std::vector<LoggedCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LoggedCall call;
    std::size_t count = 0;
    fields >> call.start >> call.end >> count;
    std::string hex;
    while (fields >> hex) call.arguments.push_back(FromHex(hex));
    if (call.arguments.size() != count) call.arguments.push_back("<malformed log line>");
    calls.push_back(call);
  }
  return calls;
}

// The fake voice program logs to path for the lifetime of the object; the
// log is removed afterwards. Its directory, for ProgramDir, is voiceDir.
class FakeVoiceLog {
 public:
  explicit FakeVoiceLog(std::string logPath) : path(std::move(logPath)) {
    setenv("FAKE_ZFAX_LOG", path.c_str(), 1);
  }
  ~FakeVoiceLog() {
    unsetenv("FAKE_ZFAX_LOG");
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  FakeVoiceLog(const FakeVoiceLog&) = delete;
  FakeVoiceLog& operator=(const FakeVoiceLog&) = delete;

  std::vector<LoggedCall> Calls() const { return ReadLoggedCalls(path); }
  void Clear() const {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }

  const std::string path;
#ifdef FAKE_ZFAX_PATH
  inline static const std::string voiceDir = std::filesystem::path(FAKE_ZFAX_PATH).parent_path().string() + "/";
#endif
};

}  // namespace wkup::testing
