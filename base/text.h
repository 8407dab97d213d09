// Small text helpers shared by the screens and the call run.
#pragma once

#include <string>
#include <string_view>

namespace wkup {

// Letters a to z made capitals; every other byte kept.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string UpperAscii(std::string_view text);
// Without trailing blanks (code 32 only).
std::string TrimRight(std::string_view text);
// Without leading blanks (code 32 only).
std::string TrimLeft(std::string_view text);

}  // namespace wkup
