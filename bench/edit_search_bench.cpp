// Edit mode searching a file of 32,767 orders: finding, accepting and
// rewriting the last one, and a search that finds nothing. Runs in a temp dir.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "records/globals.h"
#include "records/record_file.h"
#include "screens/screens.h"
#include "tests/support/headless_backend.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kOrders = 32767;
constexpr int kRuns = 100;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

fs::path MakeDataDir() {
  std::string pattern = (fs::temp_directory_path() / "wkup-bench-XXXXXX").string();
  fs::path dir = mkdtemp(pattern.data());
  wkup::testing::WriteFileBytes(dir / "wkupinp.ovl", wkup::testing::MakeImage('I', 0x17));
  std::string records;
  records.reserve(kOrders * wkup::kRecordSize);
  for (int i = 1; i <= kOrders; ++i) {
    std::string name = i == kOrders ? "Last Customer" : "Customer " + std::to_string(i);
    records += wkup::testing::MakeRecord(name, "555-0100", "0700", "1 Main St", "Town", "IL", "62704");
  }
  wkup::testing::WriteFileBytes(dir / wkup::kRecordFileName, records);
  return dir;
}

struct Figures {
  double median, max;
};

// Times EditRecord with the operator's keys typed ahead.
Figures TimeEdit(const std::string& keys) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    wkup::HeadlessBackend backend;
    wkup::Console console(backend);
    wkup::ResetGlobals();
    wkup::SetCurrentConsole(&console);
    backend.Type(keys);
    auto start = Clock::now();
    wkup::EditRecord();
    times.push_back(Milliseconds(Clock::now() - start));
  }
  wkup::ResetGlobals();
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

// Reference: reading the whole file in one go.
double TimeWholeRead() {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<char> bytes(fs::file_size(wkup::kRecordFileName));
    auto start = Clock::now();
    std::FILE* in = std::fopen(wkup::kRecordFileName, "rb");
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    times.push_back(Milliseconds(Clock::now() - start));
    if (got != bytes.size()) std::fprintf(stderr, "short read\n");
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  fs::path previous = fs::current_path();
  fs::path dir = MakeDataDir();
  fs::current_path(dir);
  Figures last = TimeEdit("last customer\ry0800\r");
  Figures none = TimeEdit("nobody\r");
  double read = TimeWholeRead();
  std::printf(
      "edit-mode search, last of %d orders found and rewritten: %.2f ms median (%.2f ms max); target < 10 ms\n",
      kOrders, last.median, last.max);
  std::printf("edit-mode search, no match in %d orders: %.2f ms median (%.2f ms max)\n", kOrders, none.median,
              none.max);
  std::printf("  reference: reading the same %zu bytes in one go: %.2f ms median\n",
              static_cast<std::size_t>(kOrders) * wkup::kRecordSize, read);
  fs::current_path(previous);
  fs::remove_all(dir);
}
