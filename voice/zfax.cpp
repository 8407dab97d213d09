#include "voice/zfax.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/failure.h"
#include "voice/asterisk.h"
#include "voice/call_log.h"
#include "voice/dial.h"
#include "voice/message.h"
#include "voice/retry.h"
#include "voice/settings.h"
#include "voice/sip_call.h"

namespace wkup::voice {

namespace fs = std::filesystem;

namespace {

struct Order {
  std::string message;
  std::string number;
};

Order ReadArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) Fail(FailureKind::InvalidArgument, "usage: zfax 6 WKUPhhmm.zvd NUMBER");
  if (arguments[0] != "6") Fail(FailureKind::InvalidArgument, "unknown mode \"" + EscapeText(arguments[0]) + "\"");
  CheckMessageName(arguments[1]);
  return {arguments[1], arguments[2]};
}

// The directory that the first line of config.dat in the current (data)
// directory names, or "" without one.
fs::path ConfiguredDirectory() {
  std::ifstream config("config.dat", std::ios::binary);
  std::string line;
  std::getline(config, line);
  return line.substr(0, line.find('\r'));
}

// The directory of the path zfax was started by; started by a bare name
// (as the call run does), the directory that config.dat names.
fs::path OwnDirectory(const std::string& program) {
  fs::path dir = fs::path(program).parent_path();
  if (dir.empty()) dir = ConfiguredDirectory();
  return fs::absolute(dir.empty() ? fs::path(".") : dir).lexically_normal();
}

int CallByAsterisk(const Settings& settings, const Order& order, const CallLog& log) {
  fs::path sound = AsteriskSound(EnsureMessage(settings, order.message));
  fs::path callFile = SpoolCallFile(settings, CallFileText(settings, sound, order.number));
  log.Record("handed to Asterisk as " + callFile.filename().string());
  return 0;
}

int CallBySip(const Settings& settings, const Order& order, const CallLog& log) {
  fs::path message = EnsureMessage(settings, order.message);
  std::string uri = BuildSipUri(settings.sip_uri, order.number);
  Attempt attempt = [settings, message, uri] { return PlaceSipCall(settings, message, uri); };
  CallResult first = attempt();
  log.Record(AttemptEvent(1, settings.retries + 1, first));
  if (first.outcome == Outcome::Answered) return 0;
  if (settings.retries > 0) {
    log.Record("retrying " + std::to_string(settings.retries) + " times, every " +
               std::to_string(settings.retry_seconds) + " s");
    ScheduleRetries(settings.retries, settings.retry_seconds, log, attempt);
    return 0;
  }
  if (first.outcome == Outcome::Failed)
    Fail(FailureKind::Io, "call to " + EscapeText(order.number) + " " + Describe(first));
  return 0;
}

int PlaceCall(const std::string& program, const std::vector<std::string>& arguments) {
  Order order = ReadArguments(arguments);
  Settings settings = LoadSettings(OwnDirectory(program));
  CallLog log(fs::absolute("calls.log"), order.message, order.number);
  switch (settings.backend) {
    case Backend::Sip: return CallBySip(settings, order, log);
    case Backend::Asterisk: return CallByAsterisk(settings, order, log);
    case Backend::Log: break;
  }
  log.Record("");
  return 0;
}

}  // namespace

int ZfaxMain(const std::string& program, const std::vector<std::string>& arguments) {
  try {
    return PlaceCall(program, arguments);
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "zfax: %s\n", failure.what());
    return 1;
  }
}

}  // namespace wkup::voice
