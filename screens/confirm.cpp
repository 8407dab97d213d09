#include <array>
#include <string>

#include "base/text.h"
#include "console/console.h"
#include "records/globals.h"
#include "records/record.h"
#include "screens/screens.h"

namespace wkup {

namespace {

struct FieldSpot {
  int row;
  int column;
  std::string (*text)();
};

// Where each field is shown: the add form's boxes, at the field's width.
constexpr std::array<FieldSpot, 7> kFieldSpots = {{
    {10, 28, [] { return FieldText(G.Record.Name); }},
    {11, 31, [] { return FieldText(G.Record.Address); }},
    {12, 28, [] { return FieldText(G.Record.City); }},
    {13, 29, [] { return FieldText(G.Record.State); }},
    {13, 45, [] { return FieldText(G.Record.Zip); }},
    {14, 36, [] { return FieldText(G.Record.Phone); }},
    {15, 28, [] { return FieldText(G.Record.WakeTime); }},
}};

void ShowRecord() {
  SetColors(14, 1);
  for (const FieldSpot& spot : kFieldSpots) {
    MoveCursor(spot.row, spot.column);
    PutText(UpperAscii(spot.text()), true);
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
