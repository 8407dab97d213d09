#include "screens/record_search.h"

#include "base/text.h"
#include "console/console.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"
#include "screens/order_form.h"
#include "screens/screens.h"

namespace wkup {

namespace {

constexpr std::string_view kBlankLine = "                          ";
constexpr std::string_view kNameLine = " Name:                    ";
static_assert(kBlankLine.size() == 26 && kNameLine.size() == 26);

// Whether the record's Name, in capitals and without trailing blanks, is
// key. Compared in place: a scan makes no copies.
bool NameMatches(std::string_view key) {
  std::string_view name(G.Record.Name, sizeof G.Record.Name);
  std::size_t length = name.find_last_not_of(' ') + 1;  // 0 for blanks only
  if (length != key.size()) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (UpperAscii(name[i]) != key[i]) return false;
  return true;
}

// Moves to the next record; false after the last whole record. The test is
// made before the 16-bit counter can wrap, so a file of 32,767 records ends
// the scan like any other.
bool NextRecord() {
  int next = G.CurrentRecord + 1;
  G.CurrentRecord = static_cast<int16_t>(next);
  return next <= G.RecordCount;
}

}  // namespace

void DrawSearchScreen(std::string_view modeLabel, std::string_view heading) {
  MoveCursor(19, 20);
  SetColors(12, 1);
  PutText(modeLabel, false);
  SetColors(14, 1);
  const std::string_view lines[] = {heading, kBlankLine, kNameLine, kBlankLine, kBlankLine, kBlankLine};
  int row = 10;
  for (std::string_view line : lines) {
    MoveCursor(row++, 21);
    PutText(line, false);
  }
}

std::string EnterSearchKey() {
  return TrimRight(UpperAscii(EnterField(kSearchNameRow, kNameBox.firstColumn, kNameBox.lastColumn)));
}

bool FindAccepted(const std::string& key) {
  ResetCounters();
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  G.RecordCount = static_cast<int16_t>(CountRecords(kRecordFileNumber));
  do {
    ReadRecord(kRecordFileNumber, G.CurrentRecord);
    if (!NameMatches(key)) continue;
    SaveScreenPage();
    ConfirmRecord();
    DropReadAhead(kRecordFileNumber);  // the operator took time: read what the file holds now
    if (G.Chosen == 1) return true;
  } while (NextRecord());
  return false;
}

bool RewriteCurrentRecord(const std::string& key, const std::function<void()>& change) {
  RecordWriteLock lock(kRecordFileNumber);
  ReadRecord(kRecordFileNumber, G.CurrentRecord);
  if (!NameMatches(key)) return false;
  change();
  WriteRecord(kRecordFileNumber, G.CurrentRecord);
  SyncFile(kRecordFileNumber);
  return true;
}

}  // namespace wkup
