// wkup-pms DIR: the hotel's PMS link for the data directory DIR.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/escape.h"
#include "base/failure.h"
#include "base/journal.h"
#include "base/stop_signals.h"
#include "pms/service.h"
#include "pms/settings.h"

namespace wkup::pms {
namespace {

constexpr const char* kUsage =
    "Usage: wkup-pms DIR          the PMS link of the data directory DIR (settings in DIR/pms.conf)\n"
    "       wkup-pms --check DIR  reads DIR/pms.conf, says what it sets and ends\n";

const char* RuleText(const Settings& settings) {
  switch (settings.rule) {
    case TelephoneRule::Same: return "the room's number";
    case TelephoneRule::Prefix: return "the prefix and the room's number";
    case TelephoneRule::Table: return "the table";
  }
  return "?";
}

std::string Summary(const Settings& settings) {
  std::string text = settings.role == Role::Listen ? "listen on " : "connect to ";
  text += HostPortText(settings.endpoint) + "\n";
  text += "allow:";
  for (const std::string& allowed : settings.allowText) text += " " + allowed;
  if (settings.allowText.empty()) text += " the address connected to";
  text += "\ntelephone: " + std::string(RuleText(settings));
  if (settings.rule == TelephoneRule::Prefix) text += " (" + settings.prefix + ")";
  if (settings.rule == TelephoneRule::Table) text += " (" + std::to_string(settings.table.size()) + " rooms)";
  text += "\nrooms: " + std::string(settings.rooms.empty() ? "every room with a telephone" : "as listed") + "\n";
  text += "link alive every " + std::to_string(settings.aliveSeconds) + " s; a call's end waited for " +
          std::to_string(settings.answerMinutes) + " minutes\n";
  return text;
}

int Run(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const bool check = !arguments.empty() && arguments[0] == "--check";
  if (arguments.size() != (check ? 2u : 1u) || arguments.back().empty() || arguments.back()[0] == '-')
    Fail(FailureKind::InvalidArgument, std::string("bad arguments\n") + kUsage);
  const std::filesystem::path dir = std::filesystem::absolute(arguments.back()).lexically_normal();
  if (chdir(dir.c_str()) != 0) FailErrno("cannot enter " + dir.string(), MissingFile::IsFileNotFound);
  Settings settings = LoadSettings(dir);
  if (check) {
    std::fputs(Summary(settings).c_str(), stdout);
    return kExitOk;
  }
  CatchStopSignals();
  RunService(dir, settings);
  return kExitOk;
}

}  // namespace
}  // namespace wkup::pms

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return wkup::pms::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const wkup::Failure& failure) {
    wkup::Report(wkup::Priority::Error, "wkup-pms", wkup::EscapeText(failure.what()));
    return wkup::kExitFailure;
  }
}
