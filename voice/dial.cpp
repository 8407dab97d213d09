#include "voice/dial.h"

#include "base/failure.h"

namespace wkup::voice {

namespace {

std::string CheckedDialString(std::string_view number) {
  if (!DialsSomething(number)) Fail(FailureKind::InvalidArgument, "no number to dial");
  return DialString(number);
}

}  // namespace

std::string SipUserPart(std::string_view number) {
  std::string user;
  for (char c : DialString(number)) user += (c == '#') ? std::string("%23") : std::string(1, c);
  return user;
}

std::string FillNumber(std::string_view pattern, std::string_view replacement) {
  std::string filled(pattern);
  size_t at = filled.find("{number}");
  if (at != std::string::npos) filled.replace(at, 8, replacement);
  return filled;
}

std::string BuildSipUri(std::string_view pattern, std::string_view number) {
  CheckedDialString(number);
  return FillNumber(pattern, SipUserPart(number));
}

std::string BuildChannel(std::string_view pattern, std::string_view number) {
  return FillNumber(pattern, CheckedDialString(number));
}

}  // namespace wkup::voice
