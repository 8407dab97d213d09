#include "app/globals.h"
#include "console/console.h"
#include "records/record.h"
#include "records/record_file.h"
#include "screens/record_search.h"
#include "screens/screens.h"

namespace wkup {

namespace {

// The new wake-up time, typed over where the record shows it.
void ChangeWakeTime() { StoreField(G.Record.WakeTime, EnterField(15, 28, 31)); }

}  // namespace

void EditRecord() {
  CloseAllFiles();
  LoadScreenImage(kFormImage);
  G.ConfirmMode = 0;
  DrawSearchScreen("EDIT MODE", " Enter Name To Search for ");
  std::string key = EnterSearchKey();
  ChangeFirstAccepted(key, ChangeWakeTime);
}

}  // namespace wkup
