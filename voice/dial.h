// Telephone numbers made safe for a SIP URI or an Asterisk channel.
#pragma once

#include <string>
#include <string_view>

namespace wkup::voice {

// The characters of number that can be dialled: digits, letters, + * #.
// Everything else (separators, blanks, quotes, ; @ . and control bytes)
// is dropped.
std::string DialString(std::string_view number);
// Whether number leaves a digit or letter to dial once cleaned.
bool DialsSomething(std::string_view number);

// The dial string as a SIP user part: # is written %23.
std::string SipUserPart(std::string_view number);

// template with "{number}" replaced by replacement.
std::string FillNumber(std::string_view pattern, std::string_view replacement);

// The SIP URI for number from a template such as sip:{number}@pbx.example.net.
// Fails when no digit or letter of number is left.
std::string BuildSipUri(std::string_view pattern, std::string_view number);

// The Asterisk channel for number from a template such as SIP/{number}.
std::string BuildChannel(std::string_view pattern, std::string_view number);

}  // namespace wkup::voice
