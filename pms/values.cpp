#include "pms/values.h"

#include <cstdint>

#include "base/cp437.h"
#include "base/message_name.h"
#include "base/text.h"

namespace wkup::pms {

namespace {

bool Digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int Number(std::string_view two) { return (two[0] - '0') * 10 + (two[1] - '0'); }

// The characters of code page 1252 at 0x80 to 0x9F (0 where it has none).
constexpr char16_t kCp1252High[32] = {u'\u20AC', 0,         u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020',
                                      u'\u2021', u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0,
                                      u'\u017D', 0,         0,         u'\u2018', u'\u2019', u'\u201C', u'\u201D',
                                      u'\u2022', u'\u2013', u'\u2014', u'\u02DC', u'\u2122', u'\u0161', u'\u203A',
                                      u'\u0153', 0,         u'\u017E', u'\u0178'};

// The text as UTF-8, from the PMS's code page.
std::string AsUtf8(std::string_view bytes, Charset charset) {
  std::string utf8;
  for (char byte : bytes) {
    auto code = static_cast<uint8_t>(byte);
    char32_t character = code;
    if (charset == Charset::Cp1252 && code >= 0x80 && code < 0xA0) character = kCp1252High[code - 0x80];
    if (character == 0) character = U'?';
    AppendUtf8(utf8, character);
  }
  return utf8;
}

}  // namespace

std::optional<CivilDate> ParseDate(std::string_view yymmdd) {
  if (yymmdd.size() != 6 || !Digits(yymmdd)) return std::nullopt;
  CivilDate date{2000 + Number(yymmdd.substr(0, 2)), Number(yymmdd.substr(2, 2)), Number(yymmdd.substr(4, 2))};
  if (!IsCivilDate(date.year, date.month, date.day)) return std::nullopt;
  return date;
}

std::optional<ClockTime> ParseTime(std::string_view text) {
  if (text.size() == 6) {
    if (!Digits(text.substr(4)) || Number(text.substr(4)) > 59) return std::nullopt;
    text = text.substr(0, 4);
  }
  return ParseClockTime(text);
}

std::string WakeTimeText(const ClockTime& time) { return std::string(MessageName::At(time).Time()); }

std::string MomentText(CivilDate date, const ClockTime& time) {
  return IsoDateText(date) + " " + WakeTimeText(time).insert(2, ":");
}

bool IsRoomNumber(std::string_view room) {
  if (room.empty() || room.size() > 10) return false;
  for (char c : room)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'))
      return false;
  return true;
}

std::optional<Charset> CharsetNamed(std::string_view name) {
  if (name == "utf-8") return Charset::Utf8;
  if (name == "cp437") return Charset::Cp437;
  if (name == "latin1") return Charset::Latin1;
  if (name == "cp1252") return Charset::Cp1252;
  return std::nullopt;
}

std::string DecodeText(std::string_view bytes, Charset charset) {
  std::string cp437;
  if (charset == Charset::Cp437) {
    cp437 = bytes;
  } else {
    cp437 = Utf8ToCp437(charset == Charset::Utf8 ? std::string(bytes) : AsUtf8(bytes, charset));
  }
  for (char& c : cp437)
    if (static_cast<uint8_t>(c) < 32 || c == 127) c = '?';
  return Trim(cp437);
}

}  // namespace wkup::pms
