#include "screens/screens.h"

namespace wkup {
std::string EnterField(int, int, int) { return {}; }
void AddRecord() {}
void ConfirmRecord() {}
void EditRecord() {}
void DeleteRecord() {}
}  // namespace wkup
