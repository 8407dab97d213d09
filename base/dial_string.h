// What of a telephone number can be dialled.
#pragma once

#include <string>
#include <string_view>

namespace wkup {

// The characters of number that can be dialled: digits, letters, + * #.
// Everything else (separators, blanks, quotes, ; @ . and control bytes)
// is dropped.
std::string DialString(std::string_view number);
// Whether number leaves a digit or letter to dial once cleaned.
bool DialsSomething(std::string_view number);

}  // namespace wkup
