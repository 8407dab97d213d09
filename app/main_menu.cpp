#include "app/main_menu.h"

#include <string>

#include "base/failure.h"
#include "console/console.h"
#include "records/record_file.h"
#include "screens/screens.h"

namespace wkup {

namespace {

void DrawQuitPrompt() {
  MoveCursor(19, 12);
  SetColors(12, 1);
  PutText("Q", false);
  SetColors(14, 1);
  PutText("=Quit", false);
}

// The cleared screen is shown before the terminal is given back.
[[noreturn]] void Quit() {
  CloseAllFiles();
  SetColors(7, 0);
  ClearScreen();
  ShowScreenNow();
  EndProgram(0);
}

// The operation a menu key starts, or nullptr for a key not in the table.
void (*OperationFor(const std::string& key))() {
  if (key == "A" || key == "a") return AddRecord;
  if (key == "C" || key == "c") return EditRecord;
  if (key == "D" || key == "d") return DeleteRecord;
  if (key == "P" || key == "p") return PurgeRecords;
  if (key == "Q" || key == "q") return Quit;
  return nullptr;
}

}  // namespace

void MainMenu() {
  LoadScreenImage("wkupmain.ovl");
  for (;;) {
    DrawQuitPrompt();
    if (auto operation = OperationFor(WaitForKey())) {
      operation();
      return;
    }
  }
}

}  // namespace wkup
