// base/civil_date.h until its own implementation is merged (then this goes).
#include <ctime>

#include "base/civil_date.h"

namespace wkup {

namespace {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::string Two(int value) { return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)}; }

}  // namespace

bool IsCivilDate(int year, int month, int day) {
  return year >= kFirstDateYear && year <= kLastDateYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysIn(year, month);
}

std::optional<CivilDate> ParseIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t n) {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  CivilDate date{number(0, 4), number(5, 2), number(8, 2)};
  if (!IsCivilDate(date.year, date.month, date.day)) return std::nullopt;
  return date;
}

std::string IsoDateText(CivilDate date) {
  return std::to_string(date.year) + "-" + Two(date.month) + "-" + Two(date.day);
}

CivilDate LocalDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::time_t LocalMoment(CivilDate date, int hour, int minute) {
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace wkup
