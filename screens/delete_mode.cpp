#include "console/console.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"
#include "screens/record_search.h"
#include "screens/screens.h"

namespace wkup {

namespace {

void MarkDeleted() {
  StoreField(G.Record.Name, kDeletedMark);
  StoreField(G.Record.Phone, kDeletedMark);
}

}  // namespace

void DeleteRecord() {
  LoadScreenImage(kFormImage);
  CloseFile(kRecordFileNumber);
  G.ConfirmMode = 1;
  DrawSearchScreen("DELETE MODE", " Enter Name To delete     ");
  std::string key = EnterSearchKey();
  MoveCursor(14, 35);
  SetColors(14, 1);
  PutText("SEARCHING...", true);
  SetCursorShape(0);
  if (FindAccepted(key)) {
    RewriteCurrentRecord(key, MarkDeleted);
    RestoreScreenPage();
  }
  CloseFile(kRecordFileNumber);
}

}  // namespace wkup
