// Small text helpers shared by the screens, the call run, the child-process
// module and zfax.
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
// Without leading and trailing blanks (code 32 only).
std::string Trim(std::string_view text);
// Without the leading and trailing spaces, tabs and carriage returns that a
// line of a hand-edited text file may carry.
std::string TrimLineBlanks(std::string_view text);
// The last line of a program's output that holds more than blanks, without
// its line end and trailing blanks; "" when there is none.
std::string LastLine(std::string_view output);

}  // namespace wkup
