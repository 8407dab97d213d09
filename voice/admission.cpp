#include "voice/admission.h"

#include "records/record.h"

namespace wkup::voice {

namespace {

constexpr char kRoomExamples[] = "room numbers such as 100-199 1** 5550101";

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits and *, one a digit of the number.
bool MatchesDigits(std::string_view pattern, std::string_view number) {
  if (pattern.size() != number.size() || !IsDigits(number)) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '*' && pattern[i] != number[i]) return false;
  return true;
}

}  // namespace

std::optional<std::string> RoomPatternProblem(std::string_view pattern) {
  const size_t longest = kPhoneField.width;
  size_t dash = pattern.find('-');
  if (dash != std::string_view::npos) {
    std::string_view low = pattern.substr(0, dash), high = pattern.substr(dash + 1);
    if (!IsDigits(low) || !IsDigits(high) || (low.size() == high.size() && low > high))
      return std::string(kRoomExamples);
    if (low.size() != high.size())
      return "\"" + std::string(pattern) + "\": the ends of a range are numbers of one length";
    if (low.size() > longest) return "a room number has at most " + std::to_string(longest) + " digits";
    return std::nullopt;
  }
  if (pattern.empty() || pattern.find_first_not_of("0123456789*") != std::string_view::npos)
    return std::string(kRoomExamples);
  if (pattern.back() == '*' && (pattern.size() == 1 || pattern[pattern.size() - 2] != '*'))
    return "\"" + std::string(pattern) +
           "\" leaves the length open: give a * for each digit (1** is 100 to 199) or a range (100-199)";
  if (pattern.size() > longest) return "a room number has at most " + std::to_string(longest) + " digits";
  return std::nullopt;
}

bool RoomNumberAllowed(const std::vector<std::string>& patterns, std::string_view number) {
  for (const std::string& pattern : patterns) {
    if (RoomPatternProblem(pattern)) continue;
    size_t dash = pattern.find('-');
    if (dash == std::string::npos) {
      if (MatchesDigits(pattern, number)) return true;
      continue;
    }
    std::string_view low = std::string_view(pattern).substr(0, dash);
    std::string_view high = std::string_view(pattern).substr(dash + 1);
    // Digits of one length compare as their numbers.
    if (number.size() == low.size() && IsDigits(number) && number >= low && number <= high) return true;
  }
  return false;
}

std::optional<std::string> CallerNumber(std::string_view user) {
  std::string digits;
  for (char c : user)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty() || digits.size() > kPhoneField.width) return std::nullopt;
  return digits;
}

Admission AdmitCaller(const std::vector<std::string>& rooms, CallerIdentity identity, const CallerSeen& caller) {
  Admission admission;
  bool asserted = identity == CallerIdentity::Asserted;
  if (asserted && caller.assertedUser)
    admission.number = CallerNumber(*caller.assertedUser);
  else if (!asserted)
    admission.number = CallerNumber(caller.fromUser);
  if (!caller.viaRegistrar)
    admission.refusal = "not through the registrar";
  else if (asserted && !caller.assertedUser)
    admission.refusal = "no identity asserted by the registrar";
  else if (!admission.number)
    admission.refusal = "no calling number";
  else if (!RoomNumberAllowed(rooms, *admission.number))
    admission.refusal = "not a room number";
  return admission;
}

std::optional<RefusalLog::Line> RefusalLog::Take(const std::string& caller, const std::string& number,
                                                 const std::string& reason, Clock::time_point now) {
  auto [at, added] = seen_.try_emplace(caller);
  Seen& seen = at->second;
  if (!added && now - seen.logged < kEvery) {
    ++seen.more;
    seen.number = number;
    seen.reason = reason;
    return std::nullopt;
  }
  Line line{number, reason};
  if (seen.more > 0) line.reason += "; " + std::to_string(seen.more) + " more in the last minute";
  seen = Seen{now, number, reason, 0};
  return line;
}

std::vector<RefusalLog::Line> RefusalLog::Flush(Clock::time_point now) {
  std::vector<Line> lines;
  for (auto it = seen_.begin(); it != seen_.end();) {
    Seen& seen = it->second;
    if (now - seen.logged < kEvery) {
      ++it;
      continue;
    }
    if (seen.more == 0) {
      it = seen_.erase(it);
      continue;
    }
    lines.push_back({seen.number, seen.reason + "; " + std::to_string(seen.more) + " more in the last minute"});
    seen.more = 0;
    seen.logged = now;
    ++it;
  }
  return lines;
}

}  // namespace wkup::voice
