#include "console/console.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"
#include "screens/order_form.h"
#include "screens/record_search.h"
#include "screens/screens.h"

namespace wkup {

namespace {

// Told when the accepted order was deleted (or purged away) by another
// operator while the new time was typed: nothing was written, and the
// operator reads that before the menu comes back. Rows 18 and 20 are free
// on the restored screen, inside the frame below its rule; row 19 holds
// the mode and the prompt.
void SayTheOrderIsGone() {
  SetColors(14, 1);
  MoveCursor(18, 20);
  PutText("This order was deleted meanwhile:", false);
  MoveCursor(20, 20);
  PutText("nothing changed. Press a key.", false);
  WaitForKey();
}

}  // namespace

void EditRecord() {
  CloseAllFiles();
  LoadScreenImage(kFormImage);
  G.ConfirmMode = 0;
  DrawSearchScreen("EDIT MODE", " Enter Name To Search for ");
  std::string key = EnterSearchKey();
  if (FindAccepted(key)) {
    // The new wake-up time, typed over where the record shows it.
    std::string time = EnterField(kWakeTimeBox.row, kWakeTimeBox.firstColumn, kWakeTimeBox.lastColumn);
    bool written = RewriteCurrentRecord(key, [&time] { kWakeTimeBox.Store(G.Record, time); });
    RestoreScreenPage();
    if (!written) SayTheOrderIsGone();
  }
  CloseFile(kRecordFileNumber);
}

}  // namespace wkup
