// What wkup-orders prints: an aligned table, CSV or JSON of orders.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "desk/call_history.h"
#include "desk/orders.h"

namespace wkup::desk {

enum class Format { Table, Csv, Json };

// The orders with their record numbers and last calls.
std::string ShowOrders(const std::vector<Order>& orders, const std::map<std::string, LastCall>& calls,
                       Format format);
// The seven fields of every order, with a header line, as import reads them.
std::string ExportCsv(const std::vector<Order>& orders);

}  // namespace wkup::desk
