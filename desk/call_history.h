// The last call of every order, from the voice program's calls.log: its
// lines of the call run's messages WKUPhhmm.zvd (base/call_line.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_line.h"
#include "desk/orders.h"

namespace wkup::desk {

struct LastCall {
  std::string_view at;
  std::string_view outcome;  // the event escaped for a terminal; "logged" for a line without one
};

// The last calls of a set of orders, kept compactly: a few dozen bytes an
// order, whatever the length of the log.
class CallHistory {
 public:
  // The calls of these orders, which must outlive the history.
  explicit CallHistory(const std::vector<Order>& orders);
  // Reads the lines of log, oldest first: a later line of an order wins.
  void Read(std::string_view log);
  // Reads the file's lines as they come; a missing file has none.
  void ReadFile(const std::filesystem::path& path);
  // The order's last call: the last line of its number at its wake-up time.
  std::optional<LastCall> Of(const WakeupRecord& record) const;
  // Orders (of different numbers or times) with a last call.
  std::size_t Size() const { return called_; }
  // The widest "AT OUTCOME" of a last call, in characters; 0 for none.
  std::size_t Widest() const { return widest_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The orders of one number and wake-up time.
  struct Entry {
    uint32_t order = 0;     // the first of them, in orders_
    uint32_t hash = 0;      // of the key, cut to 32 bits
    uint32_t call = kNone;  // in calls_: the time, then the outcome
    uint16_t callSize = 0;
    uint16_t room = 0;  // bytes there for a later call
  };
  // The entry of the number and time as the log writes them, or kNone.
  uint32_t Find(std::string_view time, std::string_view number) const;
  bool Holds(const Entry& entry, std::size_t hash, std::string_view time, std::string_view number) const;
  void Take(std::string_view time, const CallLine& line);
  void Store(Entry& entry, std::string_view at, std::string_view outcome);

  const std::vector<Order>& orders_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // open addressing by the key's hash: entries, or kNone
  std::string calls_;
  std::size_t called_ = 0;
  std::size_t widest_ = 0;
};

// The call history of the orders in the current directory: calls.log.1,
// then calls.log.
CallHistory ReadCallHistory(const std::vector<Order>& orders);

}  // namespace wkup::desk
