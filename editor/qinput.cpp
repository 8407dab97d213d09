#include "editor/qinput.h"

namespace wkup {
void QINPUT(int16_t&, std::string&, int16_t&, int16_t&, int16_t&) {}
}  // namespace wkup
