// wkup-orders DIR COMMAND: the desk's view of a data directory's orders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/config_file.h"
#include "base/failure.h"
#include "base/replace_file.h"
#include "base/small_file.h"
#include "desk/call_history.h"
#include "desk/health.h"
#include "desk/orders.h"
#include "desk/views.h"
#include "records/record_file.h"
#include "voice/capacity.h"
#include "voice/due_calls.h"
#include "voice/settings.h"

namespace wkup::desk {
namespace {

constexpr int kExitProblems = 2;

using Arguments = std::vector<std::string>;

// What a command is given: the arguments after its name, and the directory
// it was given from, where the files it names are (it runs in the data
// directory).
struct Invocation {
  Arguments arguments;
  std::filesystem::path from;
};

// One command: its name, what follows it in the usage text, what it does,
// and its run; the exit status comes back.
struct Command {
  const char* name;
  const char* synopsis;
  const char* summary;
  int (*run)(const Invocation& invocation);
};

int List(const Invocation& invocation);
int Due(const Invocation& invocation);
int Check(const Invocation& invocation);
int Export(const Invocation& invocation);
int Import(const Invocation& invocation);
int Status(const Invocation& invocation);

const Command kCommands[] = {
    {"list", "[--csv|--json]", "every live order by wake-up time, with its last call", List},
    {"due", "FROM TO [--csv|--json]", "the orders due from FROM to TO (hhmm or hh:mm), across midnight too", Due},
    {"check", "",
     "orders that are never called, copies, and when the busiest minutes'\n"
     "last calls go out; exit status 2 when any order is never called",
     Check},
    {"export", "[-o FILE.csv]",
     "every live order as CSV (UTF-8); with -o into FILE.csv, written whole,\n"
     "a new file readable by its owner only",
     Export},
    {"import", "FILE.csv", "append the orders of a CSV file: all of them or none", Import},
    {"status", "", "whether the service works; exit 0 OK, 1 warning, 2 critical, 3 unknown", Status},
};

std::string UsageText() {
  std::string text = "Usage: wkup-orders DIR COMMAND\n";
  for (const Command& command : kCommands) {
    std::string head =
        std::string("  ") + command.name + (*command.synopsis != '\0' ? " " : "") + command.synopsis;
    head.resize(std::max<std::size_t>(head.size() + 1, 31), ' ');
    text += head;
    for (const char* c = command.summary; *c != '\0'; ++c)
      text += *c == '\n' ? "\n" + std::string(31, ' ') : std::string(1, *c);
    text += "\n";
  }
  return text;
}

[[noreturn]] void Usage() { Fail(FailureKind::InvalidArgument, "bad arguments\n" + UsageText()); }

void Print(std::string text) {
  Output output(stdout);
  output.Text() = std::move(text);
  output.Finish();
}

// desk/health.h: failures before it looks are UNKNOWN too (see main).
int Status(const Invocation& invocation) {
  if (!invocation.arguments.empty()) Usage();
  return StatusHere();
}

void Notice(const std::string& text) { std::fprintf(stderr, "wkup-orders: %s\n", text.c_str()); }

// When the last call of the busiest minutes would be placed, with the
// dialer's settings (zfax.conf in the directory config.dat names), for the
// calls the orders make.
voice::CapacityReport CheckCapacity(const std::vector<Order>& orders) {
  try {
    return voice::ReportCapacity(voice::LoadSettings(ReadProgramDir()), voice::DueCallMinutes(orders));
  } catch (const Failure& failure) {
    if (failure.kind() == FailureKind::FileNotFound) return {};  // no voice program set up
    return {std::string("busiest minutes: unknown (") + failure.what() + ")\n", false};
  }
}

Format FormatOption(const Arguments& arguments, std::size_t at) {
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

// An incomplete record is shown, and said on standard error, so that it is
// never passed over unseen.
void ShowIncomplete(const std::vector<Order>& orders, const char* addition = "") {
  for (const Order& order : orders)
    if (order.Incomplete())
      Notice("record " + std::to_string(order.number) + ": " + IncompleteReason(order) + addition);
}

// Shows the orders with their last calls.
int Show(const std::vector<Order>& orders, Format format) {
  Output output(stdout);
  ShowOrders(orders, ReadCallHistory(orders), format, output);
  output.Finish();
  ShowIncomplete(orders);
  return 0;
}

int List(const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  Format format = FormatOption(arguments, 0);
  std::vector<Order> orders = ReadLiveOrders();
  SortByTime(orders);
  return Show(orders, format);
}

int Due(const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  if (arguments.size() < 2) Usage();
  int from = TimeArgument(arguments[0]), to = TimeArgument(arguments[1]);
  Format format = FormatOption(arguments, 2);
  return Show(DueBetween(ReadLiveOrders(), from, to), format);
}

int Check(const Invocation& invocation) {
  if (!invocation.arguments.empty()) Usage();
  std::vector<Order> orders = ReadLiveOrders();
  std::vector<Problem> problems = CheckOrders(orders);
  std::string out;
  for (const Problem& problem : problems)
    out += "record " + std::to_string(problem.number) + ": " + problem.reason + "\n";
  voice::CapacityReport capacity = CheckCapacity(orders);
  Print(out + capacity.text);
  return problems.empty() && !capacity.missed ? 0 : kExitProblems;
}

// The guests' names and numbers: a file made by -o is the operator's
// alone (an existing one keeps its mode), whatever the umask.
constexpr mode_t kExportMode = 0600;

int Export(const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  const bool toFile = arguments.size() == 2 && arguments[0] == "-o";
  if (!arguments.empty() && !toFile) Usage();
  std::vector<Order> orders = ReadLiveOrders();
  Output output(toFile ? nullptr : stdout);  // into the file whole, or to stdout piece by piece
  ExportCsv(orders, output);
  if (toFile) {
    FileReplacement file((invocation.from / arguments[1]).string(), "", kExportMode);
    file.Write(output.Text());
    file.Commit();
  } else {
    output.Finish();
  }
  ShowIncomplete(orders, "; it is not exported");
  return 0;
}

int Import(const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  if (arguments.size() != 1) Usage();
  ImportOutcome outcome = ImportCsv(ReadNamedFile(invocation.from / arguments[0], kLogFileBound), arguments[0]);
  for (const std::string& error : outcome.errors) Notice(error);
  if (!outcome.errors.empty()) {
    Notice("nothing imported");
    return 1;
  }
  Print("imported " + std::to_string(outcome.added) + (outcome.added == 1 ? " order\n" : " orders\n"));
  return 0;
}

bool Exists(const char* name) {
  struct stat info {};
  return lstat(name, &info) == 0;
}

// A data directory holds the voice program's directory line or the orders
// (wkup-init makes both): a view of any other directory would show an empty
// list as if the orders were gone.
void RequireDataDirectory(const std::string& dir) {
  if (!Exists("config.dat") && !Exists(kRecordFileName))
    Fail(FailureKind::InvalidArgument, dir + " is not a wkup data directory: it holds neither config.dat nor " +
                                           kRecordFileName + " (wkup-init makes one)");
}

int Run(Arguments arguments) {
  if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
    Print(UsageText());
    return 0;
  }
  if (arguments.size() < 2) Usage();
  const Command* command = nullptr;
  for (const Command& candidate : kCommands)
    if (arguments[1] == candidate.name) command = &candidate;
  if (command == nullptr) Usage();
  Invocation invocation{Arguments(arguments.begin() + 2, arguments.end()), std::filesystem::current_path()};
  if (chdir(arguments[0].c_str()) != 0) FailErrno("cannot enter " + arguments[0], MissingFile::IsFileNotFound);
  RequireDataDirectory(arguments[0]);
  return command->run(invocation);
}

}  // namespace
}  // namespace wkup::desk

int main(int argc, char** argv) {
  // A write past the file-size limit fails with its reason (and an import
  // is undone) instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return wkup::desk::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const wkup::Failure& failure) {
    std::fflush(stdout);
    if (argc == 3 && std::string(argv[2]) == "status") return wkup::desk::PrintUnknownHealth(failure.what());
    std::fprintf(stderr, "wkup-orders: %s\n", failure.what());
    return 1;
  }
}
