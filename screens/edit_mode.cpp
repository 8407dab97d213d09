#include "console/console.h"
#include "records/globals.h"
#include "records/record.h"
#include "records/record_file.h"
#include "screens/order_form.h"
#include "screens/record_search.h"
#include "screens/screens.h"

namespace wkup {

void EditRecord() {
  CloseAllFiles();
  LoadScreenImage(kFormImage);
  G.ConfirmMode = 0;
  DrawSearchScreen("EDIT MODE", " Enter Name To Search for ");
  std::string key = EnterSearchKey();
  if (FindAccepted(key)) {
    // The new wake-up time, typed over where the record shows it.
    std::string time = EnterField(kWakeTimeBox.row, kWakeTimeBox.firstColumn, kWakeTimeBox.lastColumn);
    RewriteCurrentRecord(key, [&time] { kWakeTimeBox.Store(G.Record, time); });
    RestoreScreenPage();
  }
  CloseFile(1);
}

}  // namespace wkup
