// Small text helpers shared by the screens and the call run.
#pragma once

#include <string>
#include <string_view>

namespace wkup {

// Letters a to z made capitals; every other byte kept.
std::string UpperAscii(std::string_view text);
// Without trailing blanks (code 32 only).
std::string TrimRight(std::string_view text);
// Without leading blanks (code 32 only).
std::string TrimLeft(std::string_view text);

}  // namespace wkup
