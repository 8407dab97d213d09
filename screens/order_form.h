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

// A field of the record (records/record.h) with its box on the form.
struct FormField : RecordField {
  int row;
  int firstColumn;
  int lastColumn;  // of the box; Address's box is two columns wider than its field
};

inline constexpr std::array<FormField, 7> kOrderForm = {{
    {kNameField, 10, 28, 57},
    {kAddressField, 11, 31, 57},
    {kCityField, 12, 28, 47},
    {kStateField, 13, 29, 30},
    {kZipField, 13, 45, 54},
    {kPhoneField, 14, 36, 49},
    {kWakeTimeField, 15, 28, 31},
}};

inline constexpr const FormField& kNameBox = kOrderForm[0];
inline constexpr const FormField& kWakeTimeBox = kOrderForm[6];
// The row of the search screens' name box.
constexpr int kSearchNameRow = 12;

}  // namespace wkup
