// Who may set a wake-up call by telephone (self_service): the room
// patterns of self_service_numbers, the caller's number as the trusted
// registrar gives it, and the refusals written to calls.log at most once a
// minute for each caller. Decided in the SIP thread, before a call is
// answered or any socket opened for it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wkup::voice {

// Why a room pattern of self_service_numbers is no pattern ("1*": its
// length is open), or nothing for a good one: "100-199" (numbers as long as
// its ends), "1**" (a * for each digit: 100 to 199), "5550101".
std::optional<std::string> RoomPatternProblem(std::string_view pattern);

// Whether number matches one of patterns: never a number of another
// length than the pattern's.
bool RoomNumberAllowed(const std::vector<std::string>& patterns, std::string_view number);

// The calling number as an order's Phone: the digits of a user part;
// nothing when it has none (anonymous) or more than the field holds.
std::optional<std::string> CallerNumber(std::string_view user);

// Whose number the caller's is (self_service_identity).
enum class CallerIdentity {
  From,      // the From header's user part
  Asserted,  // the P-Asserted-Identity the registrar adds (RFC 3325)
};

// What the SIP thread knows of a call to the account.
struct CallerSeen {
  bool viaRegistrar = false;  // over the registrar's own connection (TLS) or from its address (UDP)
  std::string fromUser;       // the From header's user part
  std::optional<std::string> assertedUser;  // P-Asserted-Identity's user part, when there is one
};

struct Admission {
  std::optional<std::string> number;  // the caller's number, when it has one
  std::string refusal;                // empty: admitted; else why not ("not a room number")
};

Admission AdmitCaller(const std::vector<std::string>& rooms, CallerIdentity identity, const CallerSeen& caller);

// Refusals logged once a minute for each caller: a flood of calls from one
// telephone or address is one line a minute, and one more line with the
// count of the calls refused since.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kEvery{60};

  struct Line {
    std::string number;  // shown in calls.log
    std::string reason;  // "not a room number", "not a room number; 57 more in the last minute"
  };
  // The line for a refusal of caller (a number or an address) now, or
  // nothing while that caller's minute lasts.
  std::optional<Line> Take(const std::string& caller, const std::string& number, const std::string& reason,
                           Clock::time_point now);
  // The counts of the callers whose minute has passed with calls refused
  // unlogged; callers quiet for a minute are forgotten.
  std::vector<Line> Flush(Clock::time_point now);

 private:
  struct Seen {
    Clock::time_point logged;
    std::string number;
    std::string reason;
    int more = 0;  // refused since, not logged
  };
  std::map<std::string, Seen> seen_;
};

}  // namespace wkup::voice
