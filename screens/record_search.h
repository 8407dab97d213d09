// The search by name that edit mode and delete mode share.
#pragma once

#include <string>
#include <string_view>

namespace wkup {

// Writes the mode label at row 19 and the six search lines over rows 10 to
// 15, columns 21 to 46; the first line is heading, the others fixed.
void DrawSearchScreen(std::string_view modeLabel, std::string_view heading);

// The name box of the search screen; returns the search key: the entry with
// a to z made capitals and without trailing blanks.
std::string EnterSearchKey();

// Scans the record file from record 1 and shows every order whose name
// matches key on the confirmation screen, the visible screen saved first.
// At the first one accepted, change edits the record buffer; the record is
// written back in place and the saved screen restored. File 1 is closed on
// return.
void ChangeFirstAccepted(const std::string& key, void (*change)());

}  // namespace wkup
