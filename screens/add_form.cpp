#include <string>

#include "console/console.h"
#include "records/globals.h"
#include "records/record_file.h"
#include "screens/order_form.h"
#include "screens/screens.h"

namespace wkup {

void AddRecord() {
  CloseAllFiles();
  LoadScreenImage(kFormImage);
  for (const FormField& box : kOrderForm)
    box.Store(G.Record, EnterField(box.row, box.firstColumn, box.lastColumn));
  OpenRecordFile(kRecordFileNumber, kRecordFileName);
  AppendRecord(kRecordFileNumber);
  CloseAllFiles();
}

}  // namespace wkup
