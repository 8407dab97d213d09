// The most orders a record file may hold, 32,767, at its boundaries and at
// those of 16-bit numbers: every operation that counts the orders works on a
// file of 32,767 whole records (with an incomplete one behind or without)
// and refuses a longer one with the same reason, leaving it byte for byte
// as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/robust/robust_env.h"
#include "tests/support/test_env.h"

namespace wkup::robust {
namespace {

using ::testing::HasSubstr;

const std::string kTooMany =
    "wkup: cannot use wkupinfo.dat: it holds more than 32767 orders, the most a record file may hold";
const std::string kFull = "wkup: cannot add an order: wkupinfo.dat already holds the most orders it can, 32767";

// count orders, the last one due at 0700; partial: the first 60 bytes of
// another due order behind them.
std::string Orders(int count, bool partial) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count + 1) * 105);
  for (int i = 1; i < count; ++i) bytes += testing::MakeRecord("Guest", "555-" + std::to_string(i), "0800");
  bytes += testing::MakeRecord("Guest", "555-" + std::to_string(count), "0700");
  if (partial) bytes += testing::MakeRecord("Guest", "555-partial", "0700").substr(0, 60);
  return bytes;
}

enum class Operation { Add, EditSearch, DeleteSearch, Purge, CallRun };

struct Size {
  const char* name;
  int count;
  bool partial;
};

RunSpec Started(Operation operation, const DataDir& dir, const std::string& log) {
  switch (operation) {
    case Operation::Add: return Session(dir, AddKeys({"New", "", "", "", "", "555-new", "0700"}));
    case Operation::EditSearch: return Session(dir, {"--type", "C", "--type", "Nobody", "--key", "13"});
    case Operation::DeleteSearch: return Session(dir, {"--type", "D", "--type", "Nobody", "--key", "13"});
    case Operation::Purge: return Session(dir, PurgeKeys());
    case Operation::CallRun: break;
  }
  return CallRun(dir, {"WKUP0700", "CALL"}, log);
}

const char* Name(Operation operation) {
  const char* names[] = {"add", "edit search", "delete search", "purge", "call run"};
  return names[static_cast<int>(operation)];
}

TEST(RecordLimitTest, EveryOperationThatCountsRefusesMoreThanTheMostOrders) {
  const Size sizes[] = {{"32,767", 32767, false}, {"32,767 and a partial record", 32767, true},
                        {"32,768", 32768, false}, {"65,535", 65535, false},
                        {"65,536", 65536, false}, {"65,536 and a partial record", 65536, true},
                        {"65,546", 65546, false}};
  for (const Size& size : sizes) {
    const std::string before = Orders(size.count, size.partial);
    const bool refused = size.count > 32767;
    for (Operation operation :
         {Operation::Add, Operation::EditSearch, Operation::DeleteSearch, Operation::Purge, Operation::CallRun}) {
      SCOPED_TRACE(std::string(size.name) + " orders, " + Name(operation));
      DataDir dir, logs;
      dir.Install();
      dir.Write("wkupinfo.dat", before);
      RunOutcome outcome = RunProcess(Started(operation, dir, logs / "calls.log"));
      std::string after = before;
      int exitCode = 0;
      std::string reason;
      std::vector<std::string> calls;
      if (refused) {
        exitCode = 1;
        reason = kTooMany;
      } else if (operation == Operation::Add) {
        exitCode = 1;
        reason = kFull;
      } else if (operation == Operation::Purge) {
        after = before.substr(0, 32767 * 105);  // the incomplete record is not copied
      } else if (operation == Operation::CallRun) {
        calls = {"555-32767"};
      }
      EXPECT_EQ(outcome.exitCode, exitCode) << Describe(outcome);
      if (!reason.empty()) {
        EXPECT_THAT(outcome.err, HasSubstr(reason));
      }
      EXPECT_EQ(CalledNumbers(logs / "calls.log"), calls);
      EXPECT_TRUE(dir.Read("wkupinfo.dat") == after) << "the record file changed";
    }
  }
}

}  // namespace
}  // namespace wkup::robust
