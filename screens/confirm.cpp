#include <string>

#include "base/text.h"
#include "console/console.h"
#include "records/globals.h"
#include "screens/order_form.h"
#include "screens/screens.h"

namespace wkup {

namespace {

void ShowRecord() {
  SetColors(14, 1);
  for (const FormField& field : kOrderForm) {
    MoveCursor(field.row, field.firstColumn);
    PutText(UpperAscii(field.Of(G.Record)), true);
  }
}

void ShowModeAndPrompt() {
  MoveCursor(19, 55);
  SetColors(12, 1);
  PutText(G.ConfirmMode == 1 ? "DELETE MODE" : "EDIT MODE", false);
  MoveCursor(19, 20);
  SetColors(14, 1);
  PutText("Is This The Record You Want (N/y)", false);
}

}  // namespace

void ConfirmRecord() {
  LoadScreenImage(kFormImage);
  ShowRecord();
  ShowModeAndPrompt();
  for (;;) {
    std::string key = WaitForKey();
    if (key == "N" || key == "n") {
      G.Chosen = 0;
      return;
    }
    if (key == "Y" || key == "y") {
      G.Chosen = 1;
      return;
    }
  }
}

}  // namespace wkup
