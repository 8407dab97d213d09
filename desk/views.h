// What wkup-orders prints: an aligned table, CSV or JSON of orders, each
// written into one buffer.
#pragma once

#include <string>
#include <vector>

#include "desk/call_history.h"
#include "desk/orders.h"

namespace wkup::desk {

enum class Format { Table, Csv, Json };

// The orders with their record numbers and last calls.
std::string ShowOrders(const std::vector<Order>& orders, const CallHistory& calls, Format format);
// The seven fields of every whole order, with a header line, as import
// reads them; an incomplete record is left out.
std::string ExportCsv(const std::vector<Order>& orders);

}  // namespace wkup::desk
