// ResetGlobals, apart from G: it also puts back the console's state, so
// only what links the console (the operator program, tests) links it.
#include "console/console.h"
#include "console/palette.h"
#include "records/dir_lock.h"
#include "records/globals.h"
#include "records/record_file.h"

namespace wkup {

void ResetGlobals() {
  G = Globals{};
  SetCurrentConsole(nullptr);
  ClearPaletteBuffers();
  ResetOpenFiles();
  UnlockDirectory();
  SetLockWaitHook(nullptr);
}

}  // namespace wkup
