#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "console/console.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"
#include "screens/screens.h"

namespace wkup {

namespace {

struct Box {
  int row;
  int firstColumn;
  int lastColumn;
  void (*store)(std::string_view text);
};

// In the order visited. The Address box is two columns wider than its field.
constexpr std::array<Box, 7> kBoxes = {{
    {10, 28, 57, [](std::string_view t) { StoreField(G.Record.Name, t); }},
    {11, 31, 57, [](std::string_view t) { StoreField(G.Record.Address, t); }},
    {12, 28, 47, [](std::string_view t) { StoreField(G.Record.City, t); }},
    {13, 29, 30, [](std::string_view t) { StoreField(G.Record.State, t); }},
    {13, 45, 54, [](std::string_view t) { StoreField(G.Record.Zip, t); }},
    {14, 36, 49, [](std::string_view t) { StoreField(G.Record.Phone, t); }},
    {15, 28, 31, [](std::string_view t) { StoreField(G.Record.WakeTime, t); }},
}};

// Writes the record buffer behind the last whole record. The number is a
// 16-bit record number: past 32,767 records it does not fit, and the file is
// left as it was.
void AppendRecord() {
  OpenRecordFile(1, kRecordFileName);
  {
    AppendLock lock(1);
    int16_t count = CountRecords(1);
    if (count == INT16_MAX || count < 0)
      Fail(FailureKind::Io, std::string("cannot add an order: ") + kRecordFileName +
                                " already holds the most orders it can, 32767");
    WriteRecord(1, static_cast<int16_t>(count + 1));
  }
  CloseAllFiles();
}

}  // namespace

void AddRecord() {
  CloseAllFiles();
  LoadScreenImage(kFormImage);
  for (const Box& box : kBoxes) box.store(EnterField(box.row, box.firstColumn, box.lastColumn));
  AppendRecord();
}

}  // namespace wkup
