// The order forms: box entry, add form, confirmation, edit and delete mode,
// and the purge's box.
#pragma once

#include <string>

namespace wkup {

constexpr const char* kFormImage = "wkupinp.ovl";

// Paints an empty box in black on light grey and edits it until Enter or
// Esc; returns the text without trailing blanks.
std::string EnterField(int row, int firstColumn, int lastColumn);
// Takes the seven fields of a new order and appends it to the record file.
void AddRecord();
// Shows the record buffer on the form and sets Chosen from the N/Y answer.
void ConfirmRecord();
// Changes the wake-up time of the first accepted order found by name.
void EditRecord();
// Marks the first accepted order found by name as deleted.
void DeleteRecord();
// Draws the purge's box, pauses, and removes the deleted orders.
void PurgeRecords();

}  // namespace wkup
