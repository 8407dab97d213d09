#pragma once

namespace wkup {

// Shows the menu, waits for one key and runs one operation; Q ends the program.
void MainMenu();

}  // namespace wkup
