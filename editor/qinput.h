// The one-line field editor.
#pragma once

#include <cstdint>
#include <string>

namespace wkup {

// Edits the field from firstColumn to lastColumn on the cursor's row, from
// the cursor's column on, until a key ends the call (see qinput.cpp).
void QINPUT(int16_t& exitFlag, std::string& text, int16_t& firstColumn, int16_t& lastColumn, int16_t& keyCode);

}  // namespace wkup
