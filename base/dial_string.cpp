#include "base/dial_string.h"

namespace wkup {

namespace {

bool IsDialChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '*' ||
         c == '#';
}

}  // namespace

std::string DialString(std::string_view number) {
  std::string digits;
  for (unsigned char c : number)
    if (IsDialChar(c)) digits += static_cast<char>(c);
  return digits;
}

bool DialsSomething(std::string_view number) {
  for (unsigned char c : number)
    if (IsDialChar(c) && c != '+' && c != '*' && c != '#') return true;
  return false;
}

}  // namespace wkup
