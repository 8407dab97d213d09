#include "records/globals.h"

namespace wkup {

Globals G;

}  // namespace wkup
