// The 105-byte wake-up order and the field rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wkup {

struct WakeupRecord {
  char Name[30];
  char Phone[14];
  char WakeTime[4];
  char Address[25];
  char City[20];
  char State[2];
  char Zip[10];
};
static_assert(sizeof(WakeupRecord) == 105, "a record is 105 bytes");

constexpr std::size_t kRecordSize = sizeof(WakeupRecord);

// Cuts text to the field's width or pads it with blanks.
inline void StoreField(char* field, std::size_t width, std::string_view text) {
  for (std::size_t i = 0; i < width; ++i) field[i] = i < text.size() ? text[i] : ' ';
}

template <std::size_t N>
void StoreField(char (&field)[N], std::string_view text) {
  StoreField(field, N, text);
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, N);
}

}  // namespace wkup
