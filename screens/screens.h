// The order forms: box entry, add form, confirmation, edit and delete mode.
#pragma once

#include <string>

namespace wkup {

std::string EnterField(int row, int firstColumn, int lastColumn);
void AddRecord();
void ConfirmRecord();
void EditRecord();
void DeleteRecord();

}  // namespace wkup
