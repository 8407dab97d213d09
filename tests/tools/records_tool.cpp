// Record file operations as separate processes, for the crash, concurrency
// and benchmark runs.
//   wkup_records_tool purge [TIMES]      PurgeRecords without a terminal,
//                                        TIMES times; a failed one gives its
//                                        reason and the next one runs
//   wkup_records_tool append TAG COUNT   COUNT orders named TAG-0, TAG-1 ...,
//                                        each appended as the add form does
//   wkup_records_tool dated TAG COUNT    COUNT orders TAG-0 ... appended one
//                                        by one through the write side, TAG-i
//                                        once on 2030-01-01 + i days
//   wkup_records_tool redate TAG COUNT   each of them changed to a stay from
//                                        its day to 3 days later, in German
//   wkup_records_tool callrun KEY DIR [BOUND_MS]
//                                        the call run for CallKey KEY with
//                                        the voice program in DIR, each call
//                                        ended after BOUND_MS
// Exit status: the program's, or 1 with the reason on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/failure.h"
#include "calls/call_run.h"
#include "console/console.h"
#include "console/null_backend.h"
#include "records/globals.h"
#include "records/live_orders.h"
#include "records/record.h"
#include "records/record_file.h"
#include "screens/screens.h"

namespace {

void AppendOrders(const std::string& tag, int count) {
  wkup::WakeupRecord& r = wkup::G.Record;
  wkup::StoreField(r.Address, "");
  wkup::StoreField(r.City, "");
  wkup::StoreField(r.State, "");
  wkup::StoreField(r.Zip, "");
  for (int i = 0; i < count; ++i) {
    wkup::StoreField(wkup::G.Record.Name, tag + "-" + std::to_string(i));
    wkup::StoreField(wkup::G.Record.Phone, "555-" + std::to_string(i));
    wkup::StoreField(wkup::G.Record.WakeTime, "0700");
    wkup::OpenRecordFile(1, wkup::kRecordFileName);
    wkup::AppendRecord(1);
    wkup::CloseAllFiles();
  }
}

wkup::WakeupRecord Dated(const std::string& tag, int i) {
  wkup::WakeupRecord record{};
  for (const wkup::RecordField& field : wkup::kRecordFields) field.Store(record, "");
  wkup::kNameField.Store(record, tag + "-" + std::to_string(i));
  wkup::kPhoneField.Store(record, "555-" + std::to_string(i));
  wkup::kWakeTimeField.Store(record, "0700");
  return record;
}

wkup::CivilDate DayOf(int i) { return wkup::AddDays({2030, 1, 1}, i); }

void AppendDated(const std::string& tag, int count) {
  for (int i = 0; i < count; ++i) wkup::AppendOrder(Dated(tag, i), wkup::OrderPlan::Once(DayOf(i)));
}

void Redate(const std::string& tag, int count) {
  for (int i = 0; i < count; ++i) {
    wkup::EditOrders([&](wkup::OrderEdit& orders) {
      const wkup::WakeupRecord record = Dated(tag, i);
      for (const wkup::LiveOrder& order : orders.LiveFor(wkup::PhoneText(record)))
        if (wkup::kNameField.Of(order.record) == wkup::kNameField.Of(record))
          orders.Change(order, order.record, wkup::OrderPlan::Stay(DayOf(i), DayOf(i + 3), "de"));
    });
  }
}

int PurgeTimes(int times) {
  int code = 0;
  for (int i = 0; i < times; ++i) {
    try {
      wkup::PurgeRecords();
    } catch (const wkup::Failure& failure) {
      std::fprintf(stderr, "wkup: %s\n", failure.what());
      code = 1;
    }
  }
  return code;
}

int Run(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "purge" && argc == 2) {
    wkup::PurgeRecords();
  } else if (command == "purge" && argc == 3) {
    return PurgeTimes(std::atoi(argv[2]));
  } else if (command == "append" && argc == 4) {
    AppendOrders(argv[2], std::atoi(argv[3]));
  } else if (command == "dated" && argc == 4) {
    AppendDated(argv[2], std::atoi(argv[3]));
  } else if (command == "redate" && argc == 4) {
    Redate(argv[2], std::atoi(argv[3]));
  } else if (command == "callrun" && (argc == 4 || argc == 5)) {
    if (argc == 5) wkup::G.CommandBound = std::chrono::milliseconds(std::atoi(argv[4]));
    wkup::G.CallKey = argv[2];
    wkup::G.ProgramDir = std::string(argv[3]) + "/";
    wkup::FindDueRecord();
  } else {
    std::fprintf(stderr,
                 "usage: wkup_records_tool purge [TIMES] | append TAG COUNT | dated TAG COUNT | redate TAG COUNT | "
                 "callrun KEY DIR [BOUND_MS]\n");
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wkup::NullBackend backend;
  wkup::Console console(backend);
  wkup::SetCurrentConsole(&console);
  int code = 0;
  try {
    code = Run(argc, argv);
  } catch (const wkup::Failure& failure) {
    std::fprintf(stderr, "wkup: %s\n", failure.what());
    code = 1;
  } catch (const wkup::ProgramExit& exit) {
    code = exit.code;
  }
  wkup::CloseAllFiles();
  wkup::SetCurrentConsole(nullptr);
  return code;
}
