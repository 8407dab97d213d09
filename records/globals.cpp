#include "records/globals.h"

#include "console/console.h"
#include "console/palette.h"
#include "records/dir_lock.h"
#include "records/record_file.h"

namespace wkup {

Globals G;

void ResetGlobals() {
  G = Globals{};
  SetCurrentConsole(nullptr);
  ClearPaletteBuffers();
  ResetOpenFiles();
  UnlockDirectory();
}

}  // namespace wkup
