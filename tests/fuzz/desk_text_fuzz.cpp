// The desk's readers of outside text on arbitrary bytes: an import file
// (CSV) and calls.log.
//
// Input: the bytes of the file.
//
// Checked: every row has at least one field and begins on a later line than
// the row before; a row read without error, written again by CsvLine, reads
// back as the same fields; calls.log's reader keeps only numbers that the
// log could have written (no line end in them) and never an empty one, and
// outcomes without a control byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/call_history.h"
#include "desk/csv.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "desk text invariant broken: %s\n", what);
  std::abort();
}

void CheckCsv(std::string_view bytes) {
  int line = 0;
  for (const wkup::desk::CsvRow& row : wkup::desk::ParseCsv(bytes)) {
    if (row.fields.empty()) Broken("a row without fields");
    if (row.line <= line) Broken("a row does not begin after the one before");
    line = row.line;
    if (!row.error.empty() || (row.fields.size() == 1 && row.fields[0].empty())) continue;
    std::vector<wkup::desk::CsvRow> again = wkup::desk::ParseCsv(wkup::desk::CsvLine(row.fields));
    if (again.size() != 1 || again[0].fields != row.fields || !again[0].error.empty())
      Broken("a row written again does not read back the same");
  }
}

void CheckCallLog(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    std::optional<wkup::CallLine> line = wkup::ParseCallLine(bytes.substr(at, end - at));
    at = end + 1;
    if (!line) continue;
    if (line->number.empty()) Broken("an empty number");
    if (line->number.find('\n') != std::string_view::npos) Broken("a number holds a line end");
    if (line->at.size() != 19) Broken("a time that is not YYYY-MM-DD HH:MM:SS");
    if (line->WakeTime() && line->WakeTime()->size() != 4) Broken("a wake-up time that is not four characters");
  }
  // Every line at once, as the list reads them: outcomes without a control byte.
  std::vector<wkup::Order> orders(1);
  wkup::Order& order = orders[0];
  std::fill(reinterpret_cast<char*>(&order.record), reinterpret_cast<char*>(&order.record) + 105, '5');
  wkup::desk::CallHistory history(orders);
  history.Read(bytes);
  if (std::optional<wkup::desk::LastCall> call = history.Of(order.record))
    for (unsigned char c : call->outcome)
      if (c < 32 || c == 127) Broken("an outcome holds a control byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckCsv(bytes);
  CheckCallLog(bytes);
  return 0;
}
