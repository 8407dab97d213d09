// wkup-orders DIR add|change|cancel|checkout ROOM ...: the desk's changes
// of the orders of a telephone, made through the write side
// (records/live_orders.h). ROOM is the telephone as the desk types it,
// found as it is dialled.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace wkup::desk {

// Each takes the arguments after the command's name and gives back what to
// print. A refusal (bad input, no such order, several to choose from) is a
// Failure with the reason, and nothing is changed.
//
//   add ROOM HHMM [--name NAME] [--on DATE | --from DATE --until DATE] [--language CODE]
//   change ROOM [--at HHMM] [--time HHMM] [--name NAME]
//               [--on DATE | --from DATE --until DATE | --daily] [--language CODE | --no-language]
//   cancel ROOM [--at HHMM] [--on DATE]
//   checkout ROOM
std::string AddCommand(const std::vector<std::string>& arguments, std::time_t now);
std::string ChangeCommand(const std::vector<std::string>& arguments, std::time_t now);
std::string CancelCommand(const std::vector<std::string>& arguments, std::time_t now);
std::string CheckOutCommand(const std::vector<std::string>& arguments);

}  // namespace wkup::desk
