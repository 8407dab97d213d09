#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "editor/qinput.h"
#include "screens/screens.h"

namespace wkup {

std::string EnterField(int row, int firstColumn, int lastColumn) {
  std::string text;
  SetColors(0, 7);
  MoveCursor(row, firstColumn);
  PutText(std::string(static_cast<std::size_t>(lastColumn - firstColumn + 1), ' '), false);
  MoveCursor(row, firstColumn);
  int16_t exitFlag = 0;
  int16_t keyCode = 0;
  auto first = static_cast<int16_t>(firstColumn);
  auto last = static_cast<int16_t>(lastColumn);
  do {
    QINPUT(exitFlag, text, first, last, keyCode);
  } while (keyCode != keys::kEnter && keyCode != keys::kEsc);
  return text;
}

}  // namespace wkup
