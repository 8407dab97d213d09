#include "app/globals.h"

namespace wkup {

Globals G;

void ResetGlobals() { G = Globals{}; }

}  // namespace wkup
