#include "app/main_menu.h"

#include "app/failure.h"

namespace wkup {

void MainMenu() { EndProgram(0); }

}  // namespace wkup
