// The one-line field editor.
#pragma once

#include <cstdint>
#include <string>

namespace wkup {

void QINPUT(int16_t& exitFlag, std::string& text, int16_t& firstColumn, int16_t& lastColumn,
            int16_t& keyCode);

}  // namespace wkup
