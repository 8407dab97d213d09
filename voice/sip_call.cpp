#include "voice/sip_call.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "base/subprocess.h"
#include "voice/files.h"
#include "voice/message.h"
#include "voice/stop_signals.h"

namespace wkup::voice {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr seconds kStartTime{15};   // from start to dialling
constexpr seconds kCallSlack{15};   // beyond the message's length
constexpr seconds kStopTime{2};     // from SIGINT to baresip's end

std::string WithoutEscapes(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      size_t end = line.find_first_of("ABCDGHJKmsu", i + 1);
      if (end == std::string::npos) break;
      i = end;
    } else {
      out += line[i];
    }
  }
  return out;
}

std::string After(const std::string& line, const std::string& marker) {
  size_t at = line.find(marker);
  return at == std::string::npos ? "" : line.substr(at + marker.size());
}

bool StartsWithAny(const std::string& text, std::initializer_list<const char*> heads) {
  for (const char* head : heads)
    if (text.rfind(head, 0) == 0) return true;
  return false;
}

bool IsSipStatus(const std::string& reason) {
  return reason.size() >= 3 && reason[0] >= '3' && reason[0] <= '6' && isdigit(reason[1]) && isdigit(reason[2]);
}

fs::path ModulePath() {
  for (const char* dir : {"/usr/lib/baresip/modules", "/usr/local/lib/baresip/modules",
                          "/usr/lib/x86_64-linux-gnu/baresip/modules", "/usr/lib/aarch64-linux-gnu/baresip/modules"})
    if (access((fs::path(dir) / "aufile.so").c_str(), R_OK) == 0) return dir;
  return "/usr/lib/baresip/modules";
}

std::string AccountAddress(const Settings& settings) {
  if (!settings.account.empty()) return settings.account;
  std::string user = settings.caller_number.empty() ? "wakeup" : settings.caller_number;
  return "sip:" + user + "@localhost";
}

// Reads baresip's output until the call has ended or must be ended.
// Returns true when zfax ended it at its ring time.
bool FollowCall(Subprocess& baresip, BaresipOutput& output, const Settings& settings, seconds audioLength) {
  const auto started = Clock::now();
  Clock::time_point dialled{}, established{};
  while (!baresip.AtEnd() && !output.Closed() && StopSignal() == 0) {
    output.Feed(baresip.ReadSome(milliseconds(200)));
    auto now = Clock::now();
    if (output.Dialling() && dialled == Clock::time_point{}) dialled = now;
    if (output.Established() && established == Clock::time_point{}) established = now;
    if (output.Established()) {
      if (now - established > audioLength + kCallSlack) return false;
    } else if (dialled != Clock::time_point{}) {
      if (now - dialled >= seconds(settings.ring_seconds)) return true;
    } else if (now - started > kStartTime) {
      return false;
    }
  }
  return false;
}

void ReadUntilEnd(Subprocess& baresip, BaresipOutput& output, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!baresip.AtEnd() && Clock::now() < deadline) output.Feed(baresip.ReadSome(milliseconds(100)));
}

// The first SIGINT hangs up or cancels the call and lets baresip quit; a
// second one makes it quit at once.
void StopBaresip(Subprocess& baresip, BaresipOutput& output) {
  baresip.Signal(SIGINT);
  ReadUntilEnd(baresip, output, kStopTime);
  if (!baresip.AtEnd()) baresip.Signal(SIGINT);
  ReadUntilEnd(baresip, output, milliseconds(1000));
  if (!baresip.WaitFor(milliseconds(500))) baresip.Signal(SIGKILL);
  baresip.Wait();
}

}  // namespace

void BaresipOutput::Feed(std::string_view chunk) {
  pending_.append(chunk);
  size_t end;
  while ((end = pending_.find_first_of("\r\n")) != std::string::npos) {
    TakeLine(WithoutEscapes(pending_.substr(0, end)));
    pending_.erase(0, end + 1);
  }
}

void BaresipOutput::TakeLine(std::string line) {
  if (line.find("call: connecting to") != std::string::npos) dialling_ = true;
  if (line.find("SIP Progress:") != std::string::npos) progress_ = true;
  if (line.find("Call established:") != std::string::npos) established_ = true;
  std::string reason = After(line, "session closed: ");
  if (!reason.empty() || line.find("session closed:") != std::string::npos) {
    closed_ = true;
    closeReason_ = reason;
  }
  std::string duration = After(line, "(duration: ");
  if (!duration.empty()) {
    closed_ = true;
    duration_ = duration.substr(0, duration.find(')'));
  }
  if (line.find("failed") != std::string::npos || line.find("rror") != std::string::npos ||
      line.find("not found") != std::string::npos)
    lastWarning_ = line;
}

CallResult Classify(const BaresipOutput& output, bool timedOut, int ringSeconds) {
  if (output.Established()) return {Outcome::Answered, output.Duration()};
  const std::string& reason = output.CloseReason();
  if (output.Closed() && IsSipStatus(reason)) {
    if (StartsWithAny(reason, {"486", "600"})) return {Outcome::Busy, reason};
    if (StartsWithAny(reason, {"408", "480", "487"})) return {Outcome::NoAnswer, reason};
    return {Outcome::Failed, reason};
  }
  if (timedOut && output.Progress())
    return {Outcome::NoAnswer, "rang " + std::to_string(ringSeconds) + " s"};
  if (timedOut) return {Outcome::Failed, "no response in " + std::to_string(ringSeconds) + " s"};
  if (output.Closed() && !reason.empty()) return {Outcome::Failed, reason};
  if (!output.LastWarning().empty()) return {Outcome::Failed, output.LastWarning()};
  return {Outcome::Failed, output.Dialling() ? "call ended without an answer" : "baresip did not dial"};
}

std::string BaresipConfig(const Settings& settings, const fs::path& audioFile) {
  std::string config =
      "poll_method\tepoll\n"
      "sip_listen\t0.0.0.0:0\n"
      "call_max_calls\t1\n"
      "audio_player\taubridge,zfax\n"
      "audio_alert\taubridge,zfax\n"
      "audio_source\taufile," + audioFile.string() + "\n"
      "module_path\t" + ModulePath().string() + "\n"
      "module\tg711.so\n"
      "module\taufile.so\n"
      "module\taubridge.so\n"
      "module_tmp\taccount.so\n"
      "module_app\tmenu.so\n"
      "statmode_default\toff\n"
      "ringback_disabled\tyes\n";
  if (!settings.interface.empty()) config += "net_interface\t" + settings.interface + "\n";
  return config;
}

std::string BaresipAccount(const Settings& settings) {
  std::string line;
  if (!settings.caller_name.empty()) line += "\"" + settings.caller_name + "\" ";
  line += "<" + AccountAddress(settings) + ">;audio_codecs=pcmu,pcma;answermode=manual";
  if (settings.registrar.empty()) line += ";regint=0";
  else line += ";outbound=\"" + settings.registrar + "\";regint=3600";
  if (!settings.password.empty()) line += ";auth_pass=" + settings.password;
  return line + "\n";
}

std::string MaskSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "****");
  return text;
}

CallResult PlaceSipCall(const Settings& settings, const fs::path& message, const std::string& uri) {
  std::string audio = RepeatedSamples(ReadWavSamples(message), settings.plays);
  TempDir work("zfax-sip");
  fs::path audioFile = work.path() / "message.wav";
  WriteWholeFile(audioFile, WavFile(audio));
  WriteWholeFile(work.path() / "config", BaresipConfig(settings, audioFile), 0600);
  WriteWholeFile(work.path() / "accounts", BaresipAccount(settings), 0600);
  auto audioLength = seconds(static_cast<int>(Seconds(audio)) + 1);
  // baresip quits by itself at the latest when zfax should have stopped it.
  auto lifetime = kStartTime + seconds(settings.ring_seconds) + audioLength + kCallSlack + kStopTime;
  Subprocess baresip({"baresip", "-f", work.path().string(), "-t", std::to_string(lifetime.count()), "-e",
                 "/dial " + uri});
  BaresipOutput output;
  bool timedOut = FollowCall(baresip, output, settings, audioLength);
  StopBaresip(baresip, output);
  CallResult result = Classify(output, timedOut, settings.ring_seconds);
  result.detail = MaskSecret(result.detail, settings.password);
  return result;
}

}  // namespace wkup::voice
