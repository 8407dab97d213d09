// wkup-orders DIR COMMAND: the desk's view of a data directory's orders.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/config_file.h"
#include "base/failure.h"
#include "base/small_file.h"
#include "desk/call_history.h"
#include "desk/health.h"
#include "desk/orders.h"
#include "desk/views.h"
#include "voice/capacity.h"
#include "voice/settings.h"

namespace wkup::desk {
namespace {

constexpr int kExitProblems = 2;

constexpr const char* kUsage =
    "Usage: wkup-orders DIR COMMAND\n"
    "  list [--csv|--json]          every live order by wake-up time, with its last call\n"
    "  due FROM TO [--csv|--json]   the orders due from FROM to TO (hhmm or hh:mm), across midnight too\n"
    "  check                        orders that are never called, copies, and when the busiest minutes'\n"
    "                               last calls go out; exit status 2 when any order is never called\n"
    "  export                       every live order as CSV (UTF-8)\n"
    "  import FILE.csv              append the orders of a CSV file: all of them or none\n"
    "  status                       whether the service works; exit 0 OK, 1 warning, 2 critical, 3 unknown\n";

[[noreturn]] void Usage() { Fail(FailureKind::InvalidArgument, std::string("bad arguments\n") + kUsage); }

std::map<std::string, LastCall> ReadCalls() {
  if (!std::filesystem::exists(kCallLogName)) return {};
  return LastCalls(ReadSmallFile(kCallLogName, kLogFileBound));
}

// When the last call of the busiest minutes would be placed, with the
// dialer's settings (zfax.conf in the directory config.dat names); orders
// with a problem are not called and not counted.
voice::CapacityReport CheckCapacity(const std::vector<Order>& orders, const std::vector<Problem>& problems) {
  std::set<int> notCalled;
  for (const Problem& problem : problems) notCalled.insert(problem.number);
  std::vector<int> minutes;
  for (const Order& order : orders)
    if (!notCalled.count(order.number))
      minutes.push_back(*MinuteOfDay({order.record.WakeTime, sizeof order.record.WakeTime}));
  try {
    return voice::ReportCapacity(voice::LoadSettings(ReadProgramDir()), minutes);
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::FileNotFound) return {};  // no voice program set up
    return {std::string("busiest minutes: unknown (") + failure.what() + ")\n", false};
  }
}

Format FormatOption(const std::vector<std::string>& arguments, std::size_t at) {
  if (arguments.size() == at) return Format::Table;
  if (arguments.size() == at + 1 && arguments[at] == "--csv") return Format::Csv;
  if (arguments.size() == at + 1 && arguments[at] == "--json") return Format::Json;
  Usage();
}

int TimeArgument(const std::string& text) {
  std::optional<int> minute = ParseTimeOfDay(text);
  if (!minute) Fail(FailureKind::InvalidArgument, "\"" + text + "\" is not a time of day from 0000 to 2359");
  return *minute;
}

void Print(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    FailErrno("cannot write the output");
}

int Run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) Usage();
  if (arguments.size() == 2 && arguments[1] == "status") return StatusCommand(arguments[0]);
  // A file to import is named from where the command was given.
  const bool importing = arguments[1] == "import" && arguments.size() == 3;
  const std::string csv = importing ? ReadNamedFile(arguments[2], kLogFileBound) : std::string();
  if (chdir(arguments[0].c_str()) != 0) FailErrno("cannot enter " + arguments[0], MissingFile::IsFileNotFound);
  const std::string& command = arguments[1];
  if (command == "list") {
    Format format = FormatOption(arguments, 2);
    std::vector<Order> orders = ReadLiveOrders();
    SortByTime(orders);
    Print(ShowOrders(orders, ReadCalls(), format));
    return 0;
  }
  if (command == "due" && arguments.size() >= 4) {
    int from = TimeArgument(arguments[2]), to = TimeArgument(arguments[3]);
    Format format = FormatOption(arguments, 4);
    Print(ShowOrders(DueBetween(ReadLiveOrders(), from, to), ReadCalls(), format));
    return 0;
  }
  if (command == "check" && arguments.size() == 2) {
    std::vector<Order> orders = ReadLiveOrders();
    std::vector<Problem> problems = CheckOrders(orders);
    std::string out;
    for (const Problem& problem : problems)
      out += "record " + std::to_string(problem.number) + ": " + problem.reason + "\n";
    voice::CapacityReport capacity = CheckCapacity(orders, problems);
    Print(out + capacity.text);
    return problems.empty() && !capacity.missed ? 0 : kExitProblems;
  }
  if (command == "export" && arguments.size() == 2) {
    Print(ExportCsv(ReadLiveOrders()));
    return 0;
  }
  if (importing) {
    ImportOutcome outcome = ImportCsv(csv, arguments[2]);
    for (const std::string& error : outcome.errors) std::fprintf(stderr, "wkup-orders: %s\n", error.c_str());
    if (!outcome.errors.empty()) {
      std::fprintf(stderr, "wkup-orders: nothing imported\n");
      return 1;
    }
    Print("imported " + std::to_string(outcome.added) + (outcome.added == 1 ? " order\n" : " orders\n"));
    return 0;
  }
  if (command == "-h" || command == "--help") {
    Print(kUsage);
    return 0;
  }
  Usage();
}

}  // namespace
}  // namespace wkup::desk

int main(int argc, char** argv) {
  try {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) arguments = {".", "--help"};
    return wkup::desk::Run(arguments);
  } catch (const wkup::Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "wkup-orders: %s\n", failure.what());
    return 1;
  }
}
