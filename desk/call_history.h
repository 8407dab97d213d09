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
  // The calls of these orders.
  explicit CallHistory(const std::vector<Order>& orders);
  // Reads the lines of log, oldest first: a later line of an order wins.
  void Read(std::string_view log);
  // Reads the file's lines as they come; a missing file has none.
  void ReadFile(const std::filesystem::path& path);
  // The order's last call: the last line of its telephone (compared as it
  // is dialled: 555-0606 and 5550606 are one) at its wake-up time.
  std::optional<LastCall> Of(const WakeupRecord& record) const;
  // Orders (of different numbers or times) with a last call.
  std::size_t Size() const { return called_; }
  // The widest "AT OUTCOME" of a last call, in characters; 0 for none.
  std::size_t Widest() const { return widest_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The orders of one telephone (as it is dialled) and wake-up time.
  struct Entry {
    uint32_t hash = 0;      // of the key, cut to 32 bits
    uint32_t call = kNone;  // in calls_: the time, then the outcome
    uint16_t callSize = 0;
    uint16_t room = 0;  // bytes there for a later call
    std::string time;   // as the log writes it
    std::string dial;   // DialString of the number
  };
  // The entry of the time as the log writes it and the number as it is
  // dialled, or kNone.
  uint32_t Find(std::string_view time, std::string_view dial) const;
  bool Holds(const Entry& entry, std::size_t hash, std::string_view time, std::string_view dial) const;
  void Take(std::string_view time, const CallLine& line);
  void Store(Entry& entry, std::string_view at, std::string_view outcome);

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
