// wkup-orders DIR COMMAND: the desk's view of a data directory's orders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/config_file.h"
#include "base/failure.h"
#include "base/replace_file.h"
#include "base/small_file.h"
#include "desk/call_history.h"
#include "desk/health.h"
#include "desk/order_commands.h"
#include "desk/order_days.h"
#include "desk/orders.h"
#include "desk/views.h"
#include "records/live_orders.h"
#include "records/order_plans.h"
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
int Add(const Invocation& invocation);
int Change(const Invocation& invocation);
int Cancel(const Invocation& invocation);
int CheckOut(const Invocation& invocation);

const Command kCommands[] = {
    {"list", "[--csv|--json]", "every live order by wake-up time, with its days, language and last call", List},
    {"due", "FROM TO [--on DATE] [--csv|--json]",
     "the orders due from FROM to TO (hhmm or hh:mm), across midnight too,\n"
     "tonight's (or the night of DATE); an order dated for another day is not",
     Due},
    {"check", "[--forget-unmatched]",
     "orders that are never called, copies, the days' store, and when the\n"
     "busiest minutes' last calls go out; exit status 2 for any problem",
     Check},
    {"add", "ROOM HHMM [--name NAME] [--on DATE | --from DATE --until DATE] [--language CODE]",
     "a wake-up call for the telephone ROOM at HHMM: daily, once on DATE\n"
     "(YYYY-MM-DD, today, tomorrow), or each day of a stay",
     Add},
    {"change", "ROOM [--at HHMM] [--time HHMM] [--name NAME] [DAYS] [--language CODE | --no-language]",
     "ROOM's order (the one at HHMM, with --at): its time, name, days or\n"
     "language; DAYS: --on DATE, --from DATE --until DATE, or --daily",
     Change},
    {"cancel", "ROOM [--at HHMM] [--on DATE]", "ROOM's order marked deleted, as the delete form marks it", Cancel},
    {"checkout", "ROOM", "every live order of ROOM marked deleted", CheckOut},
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
    // A long synopsis has its summary on the lines below it.
    head = head.size() < 31 ? head + std::string(31 - head.size(), ' ') : head + "\n" + std::string(31, ' ');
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

// Shows the orders with their days and last calls.
int Show(const std::vector<Order>& orders, const OrderPlans& plans, Format format) {
  Output output(stdout);
  ShowOrders(orders, ReadCallHistory(orders), format, output, plans);
  output.Finish();
  ShowIncomplete(orders);
  return 0;
}

int List(const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  Format format = FormatOption(arguments, 0);
  OrderPlans plans;
  std::vector<Order> orders = ReadLiveOrders(&plans);
  SortByTime(orders);
  return Show(orders, plans, format);
}

int Due(const Invocation& invocation) {
  Arguments arguments = invocation.arguments;
  if (arguments.size() < 2) Usage();
  int from = TimeArgument(arguments[0]), to = TimeArgument(arguments[1]);
  const std::time_t now = std::time(nullptr);
  CivilDate start = DueWindowStart(from, to, now);
  if (arguments.size() >= 4 && arguments[2] == "--on") {
    std::optional<CivilDate> on = ParseDeskDate(arguments[3], LocalDate(now));
    if (!on) Fail(FailureKind::InvalidArgument, "--on: " + DateProblem(arguments[3]));
    start = *on;
    arguments.erase(arguments.begin() + 2, arguments.begin() + 4);
  }
  Format format = FormatOption(arguments, 2);
  OrderPlans plans;
  std::vector<Order> orders = ReadDueOrders(from, to, start, &plans);
  return Show(orders, plans, format);
}

int Check(const Invocation& invocation) {
  const bool forget = invocation.arguments.size() == 1 && invocation.arguments[0] == "--forget-unmatched";
  if (!invocation.arguments.empty() && !forget) Usage();
  std::string out;
  if (forget) {
    int forgotten = ForgetUnmatchedPlans();
    out += std::string(kOrderPlanFileName) + ": " + std::to_string(forgotten) +
           (forgotten == 1 ? " entry that named no order dropped\n" : " entries that named no order dropped\n");
  }
  OrderPlans plans;
  std::vector<Order> orders = ReadLiveOrders(&plans);
  std::vector<Problem> problems = CheckOrders(orders, plans, std::time(nullptr));
  for (const Problem& problem : problems)
    out += "record " + std::to_string(problem.number) + ": " + problem.reason + "\n";
  const std::vector<std::string> store = StoreProblems(plans);
  for (const std::string& line : store) out += line + "\n";
  voice::CapacityReport capacity = CheckCapacity(orders);
  Print(out + capacity.text);
  return problems.empty() && store.empty() && !capacity.missed ? 0 : kExitProblems;
}

int Add(const Invocation& invocation) {
  Print(AddCommand(invocation.arguments, std::time(nullptr)));
  return 0;
}

int Change(const Invocation& invocation) {
  Print(ChangeCommand(invocation.arguments, std::time(nullptr)));
  return 0;
}

int Cancel(const Invocation& invocation) {
  Print(CancelCommand(invocation.arguments, std::time(nullptr)));
  return 0;
}

int CheckOut(const Invocation& invocation) {
  Print(CheckOutCommand(invocation.arguments));
  return 0;
}

// The guests' names and numbers: a file made by -o is the operator's
// alone (an existing one keeps its mode), whatever the umask.
constexpr mode_t kExportMode = 0600;

int Export(const Invocation& invocation) {
  const Arguments& arguments = invocation.arguments;
  const bool toFile = arguments.size() == 2 && arguments[0] == "-o";
  if (!arguments.empty() && !toFile) Usage();
  OrderPlans plans;
  std::vector<Order> orders = ReadLiveOrders(&plans);
  Output output(toFile ? nullptr : stdout);  // into the file whole, or to stdout piece by piece
  ExportCsv(orders, output, plans);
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
  ImportOutcome outcome = ImportCsvFile(invocation.from / arguments[0], arguments[0], std::time(nullptr));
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
