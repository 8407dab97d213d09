// What wkup-orders prints: an aligned table, CSV or JSON of orders, each
// written into one buffer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "desk/call_history.h"
#include "desk/orders.h"

namespace wkup::desk {

enum class Format { Table, Csv, Json };

// The one buffer a view is written into: kept whole, or, given a stream,
// written to it whenever it holds a piece of 64 KiB, and at Finish.
class Output {
 public:
  Output() = default;
  explicit Output(std::FILE* stream) : stream_(stream) {}
  // Room for bytes more of text; at most a piece when written to a stream.
  void Reserve(std::size_t bytes);
  std::string& Text() { return text_; }
  // Called after each line: writes the piece out once it is full.
  void LineDone() {
    if (stream_ != nullptr && text_.size() >= kPiece) Write();
  }
  // Writes out what is left (nothing without a stream).
  void Finish();

 private:
  static constexpr std::size_t kPiece = 64 << 10;
  void Write();
  std::FILE* stream_ = nullptr;
  std::string text_;
};

// The orders with their record numbers, days, languages and last calls.
void ShowOrders(const std::vector<Order>& orders, const CallHistory& calls, Format format, Output& output,
                const OrderPlans& plans = {});
std::string ShowOrders(const std::vector<Order>& orders, const CallHistory& calls, Format format,
                       const OrderPlans& plans = {});
// The seven fields of every whole order, then From, Until and Language,
// with a header line, as import reads them; an incomplete record is left
// out.
void ExportCsv(const std::vector<Order>& orders, Output& output, const OrderPlans& plans = {});
std::string ExportCsv(const std::vector<Order>& orders, const OrderPlans& plans = {});

}  // namespace wkup::desk
