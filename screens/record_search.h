// The search by name that edit mode and delete mode share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace wkup {

// Writes the mode label at row 19 and the six search lines over rows 10 to
// 15, columns 21 to 46; the first line is heading, the others fixed.
void DrawSearchScreen(std::string_view modeLabel, std::string_view heading);

// The name box of the search screen; returns the search key: the entry with
// a to z made capitals and without trailing blanks.
std::string EnterSearchKey();

// Opens the record file and scans it from record 1, showing every order
// whose name matches key on the confirmation screen, the visible screen
// saved first. True at the first one accepted, with CurrentRecord on it;
// false when the scan ran out. File 1 stays open either way. After each
// confirmation screen the scan reads the file afresh.
bool FindAccepted(const std::string& key);

// Reads the current record afresh and, while its name still matches key,
// lets change edit the record buffer, writes it back in place and flushes
// it to disk, all under the write lock, so that a change made to the record
// by another process since the scan is kept. False, nothing written, when
// another process deleted the order meanwhile.
bool RewriteCurrentRecord(const std::string& key, const std::function<void()>& change);

}  // namespace wkup
