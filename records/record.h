// The 105-byte wake-up order and the field rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wkup {

struct WakeupRecord {
  char Name[30];
  char Phone[14];
  char WakeTime[4];
  char Address[25];
  char City[20];
  char State[2];
  char Zip[10];
};
static_assert(sizeof(WakeupRecord) == 105, "a record is 105 bytes");

constexpr std::size_t kRecordSize = sizeof(WakeupRecord);

// Cuts text to the field's width or pads it with blanks.
inline void StoreField(char* field, std::size_t width, std::string_view text) {
  const std::size_t kept = text.size() < width ? text.size() : width;
  if (kept > 0) std::memcpy(field, text.data(), kept);
  std::memset(field + kept, ' ', width - kept);
}

template <std::size_t N>
void StoreField(char (&field)[N], std::string_view text) {
  StoreField(field, N, text);
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, N);
}

// One field of the record: its name as the record and the CSV form spell
// it, and where it lies.
struct RecordField {
  const char* name;
  std::size_t offset;  // in WakeupRecord
  std::size_t width;

  std::string_view Of(const WakeupRecord& record) const {
    return {reinterpret_cast<const char*>(&record) + offset, width};
  }
  // Stores text by the field rule: cut to the width or padded with blanks.
  void Store(WakeupRecord& record, std::string_view text) const {
    StoreField(reinterpret_cast<char*>(&record) + offset, width, text);
  }
};

#define WKUP_RECORD_FIELD(field) \
  RecordField { #field, offsetof(WakeupRecord, field), sizeof(WakeupRecord::field) }
// The seven fields in record order.
inline constexpr std::array<RecordField, 7> kRecordFields = {{
    WKUP_RECORD_FIELD(Name),
    WKUP_RECORD_FIELD(Phone),
    WKUP_RECORD_FIELD(WakeTime),
    WKUP_RECORD_FIELD(Address),
    WKUP_RECORD_FIELD(City),
    WKUP_RECORD_FIELD(State),
    WKUP_RECORD_FIELD(Zip),
}};
#undef WKUP_RECORD_FIELD
inline constexpr const RecordField& kNameField = kRecordFields[0];
inline constexpr const RecordField& kPhoneField = kRecordFields[1];
inline constexpr const RecordField& kWakeTimeField = kRecordFields[2];
inline constexpr const RecordField& kAddressField = kRecordFields[3];
inline constexpr const RecordField& kCityField = kRecordFields[4];
inline constexpr const RecordField& kStateField = kRecordFields[5];
inline constexpr const RecordField& kZipField = kRecordFields[6];

// What delete mode writes into Name and Phone. The call run skips an order
// whose PhoneText is this (CallRunSkips); the purge drops one whose Phone
// without trailing blanks is (PurgeDrops). The two differ for a Phone that
// begins with blanks.
constexpr std::string_view kDeletedMark = "deleted";

// The number the call run dials: Phone without its trailing and then its
// leading blanks, read in place.
inline std::string_view PhoneText(const WakeupRecord& record) {
  std::string_view phone(record.Phone, sizeof record.Phone);
  std::size_t end = phone.find_last_not_of(' ');
  if (end == std::string_view::npos) return {};
  return phone.substr(0, end + 1).substr(phone.find_first_not_of(' '));
}

// The call run's deleted rule, which every reader of live orders (the
// dialer's look before a call, the desk) applies too: PhoneText is the mark.
inline bool CallRunSkips(const WakeupRecord& record) { return PhoneText(record) == kDeletedMark; }

// The purge's deleted rule: Phone without its trailing blanks is the mark.
inline bool PurgeDrops(const WakeupRecord& record) {
  std::string_view phone(record.Phone, sizeof record.Phone);
  std::size_t end = phone.find_last_not_of(' ');
  return end != std::string_view::npos && phone.substr(0, end + 1) == kDeletedMark;
}

// An order as read from the record file: its record number, from 1, and a
// copy of its record.
struct Order {
  int number = 0;
  WakeupRecord record{};
  // Bytes of the record in the file: fewer for an incomplete last record
  // (an append cut short), whose missing bytes read as blanks.
  uint8_t bytes = kRecordSize;
  bool Incomplete() const { return bytes < kRecordSize; }
};

}  // namespace wkup
