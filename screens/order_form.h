// The order form: where each field of a WakeupRecord is typed (the add
// form's boxes) and shown (the confirmation screen), in the order visited.
// Edit mode types the new time in the WakeTime box; the search screens
// type the name in the Name box's columns on their own row.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "records/record.h"

namespace wkup {

struct FormField {
  const char* name;
  int row;
  int firstColumn;
  int lastColumn;      // of the box; Address's box is two columns wider than its field
  std::size_t offset;  // of the field in WakeupRecord
  std::size_t width;   // of the field, the width shown on the confirmation screen

  int BoxWidth() const { return lastColumn - firstColumn + 1; }
  std::string_view Of(const WakeupRecord& record) const {
    return {reinterpret_cast<const char*>(&record) + offset, width};
  }
  // Stores text by the field rule: cut to the width or padded with blanks.
  void Store(WakeupRecord& record, std::string_view text) const {
    StoreField(reinterpret_cast<char*>(&record) + offset, width, text);
  }
};

#define WKUP_FORM_FIELD(field, row, first, last) \
  FormField { #field, row, first, last, offsetof(WakeupRecord, field), sizeof(WakeupRecord::field) }

inline constexpr std::array<FormField, 7> kOrderForm = {{
    WKUP_FORM_FIELD(Name, 10, 28, 57),
    WKUP_FORM_FIELD(Address, 11, 31, 57),
    WKUP_FORM_FIELD(City, 12, 28, 47),
    WKUP_FORM_FIELD(State, 13, 29, 30),
    WKUP_FORM_FIELD(Zip, 13, 45, 54),
    WKUP_FORM_FIELD(Phone, 14, 36, 49),
    WKUP_FORM_FIELD(WakeTime, 15, 28, 31),
}};

#undef WKUP_FORM_FIELD

inline constexpr const FormField& kNameBox = kOrderForm[0];
inline constexpr const FormField& kWakeTimeBox = kOrderForm[6];
// The row of the search screens' name box.
constexpr int kSearchNameRow = 12;

}  // namespace wkup
