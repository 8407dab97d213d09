#include "base/text.h"

namespace wkup {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

std::string TrimLeft(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  return std::string(text.substr(begin));
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::string TrimLineBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::string LastLine(std::string_view output) {
  std::size_t end = output.find_last_not_of("\r\n ");
  if (end == std::string_view::npos) return "";
  std::size_t start = output.find_last_of("\r\n", end);
  start = (start == std::string_view::npos) ? 0 : start + 1;
  return std::string(output.substr(start, end - start + 1));
}

}  // namespace wkup
