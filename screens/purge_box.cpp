#include "console/console.h"
#include "records/purge.h"
#include "screens/screens.h"

namespace wkup {

namespace {

std::string BoxLine(char left, const std::string& inner, char right) {
  return std::string(1, left) + inner + std::string(1, right);
}

void DrawPurgeBox() {
  const std::string rule(22, static_cast<char>(196));
  const char side = static_cast<char>(179);
  const std::string lines[] = {
      BoxLine(static_cast<char>(218), rule, static_cast<char>(191)),
      BoxLine(side, " Purging Records      ", side),
      BoxLine(side, std::string(22, ' '), side),
      BoxLine(side, "   Please Wait......  ", side),
  };
  int row = 13;
  for (const std::string& line : lines) {
    MoveCursor(row++, 29);
    PutText(line, true);
  }
  MoveCursor(17, 29);
  PutText(BoxLine(static_cast<char>(192), rule, static_cast<char>(217)), false);
}

}  // namespace

void PurgeRecords() {
  DrawPurgeBox();
  Pause(1);
  RemoveDeletedRecords();  // the box stays up while other users finish
}

}  // namespace wkup
